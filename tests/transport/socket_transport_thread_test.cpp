// The socket transport with its data connections on a thread of their own, as
// the application runs it: the thread starts with the first data connection,
// an accepted phone's commands are passed on from there in their order, and
// what the transport sends still reaches both of the phone's sockets.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "support/socket_transport_harness.h"

namespace vt {
namespace {

using test::SocketTransportHarness;
using test::waitUntil;

constexpr auto kData = SocketConnectionCategory::data;

TEST(SocketTransportThreadTest, AcceptedPhonesCommandsArePassedOnInOrderFromTheConnectionThread) {
    auto thread = std::make_shared<ConnectionThread>("connections");
    SocketTransportHarness::Options options;
    options.runtimeThreads = 1;  // as in the application
    options.dataConnectionThread = thread;
    SocketTransportHarness harness(options);
    std::atomic<int> passedOnElsewhere{0};
    harness.delegate->setOnReceive([&](const Message& message, const ConnectionId&) -> asio::awaitable<void> {
        if (message.type == MessageType::nextSlide && !thread->isCurrent()) ++passedOnElsewhere;
        co_return;
    });
    harness.start();
    harness.waitForPort(kData);
    EXPECT_FALSE(thread->isStarted()) << "listening alone keeps no thread";

    auto phone = harness.pairPhone();
    EXPECT_TRUE(thread->isStarted());
    auto slides = harness.bindSlideSocket(phone.token);

    constexpr std::uint16_t kCommands = 50;
    for (std::uint16_t i = 0; i < kCommands; ++i)
        phone.data.sendMessage(Message{static_cast<std::uint16_t>(2 + i), MessageType::nextSlide, std::nullopt});
    ASSERT_TRUE(
        waitUntil([&] { return harness.delegate->receivedOfType(MessageType::nextSlide).size() == kCommands; }));
    EXPECT_EQ(passedOnElsewhere, 0);
    const auto received = harness.delegate->receivedOfType(MessageType::nextSlide);
    for (std::uint16_t i = 0; i < kCommands; ++i) EXPECT_EQ(received[i].sequenceNumber, 2 + i);

    const auto image = test::slideImagePayload(1, 100'000);
    harness.run(harness.transport->send(Message{20, MessageType::slideImage, image}));
    harness.run(harness.transport->send(Message{21, MessageType::presentationNameChanged, toBytes("Deck")}));
    const auto onSlides = slides.readMessage();
    ASSERT_TRUE(onSlides);
    EXPECT_EQ(onSlides->sequenceNumber, 20);
    const auto onData = phone.data.readMessageOfType(MessageType::presentationNameChanged);
    ASSERT_TRUE(onData);
    EXPECT_EQ(onData->sequenceNumber, 21);

    // Leaving is reported once, from the transport, as ever.
    phone.data.close();
    ASSERT_TRUE(harness.delegate->waitForDisconnectCount(1));
    EXPECT_EQ(harness.delegate->disconnects().front(), ConnectionId::network(phone.dataConnectionId));
}

}  // namespace
}  // namespace vt
