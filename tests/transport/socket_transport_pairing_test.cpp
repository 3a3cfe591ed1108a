// The socket transport over real loopback sockets: a phone pairs, binds its
// slide socket with the token and receives slide images only there.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "support/socket_transport_harness.h"

namespace vt {
namespace {

using namespace std::chrono_literals;
using test::PhoneClient;
using test::SocketTransportHarness;
using test::waitUntil;

constexpr auto kData = SocketConnectionCategory::data;
constexpr auto kSlides = SocketConnectionCategory::slideImages;
constexpr auto kDebug = AppLogLevel::debug;
constexpr auto kInfo = AppLogLevel::information;
constexpr auto kWarning = AppLogLevel::warning;
constexpr auto kError = AppLogLevel::error;
const LogChannel& net() { return LogChannel::network(); }

class SocketTransportPairingTest : public ::testing::Test {
protected:
    void SetUp() override { harness.start(); }

    void broadcast(MessageType type, std::optional<Bytes> payload = std::nullopt, std::uint16_t seq = 1) {
        Message message{seq, type, std::move(payload)};
        harness.run(harness.transport->send(std::move(message)));
    }

    test::LogCapture logs;
    SocketTransportHarness harness;
};

TEST_F(SocketTransportPairingTest, PairedPhoneReceivesSlideImagesOnlyOnItsBoundSlideSocket) {
    auto phone = harness.pairPhone();
    ASSERT_EQ(phone.token.size(), 16u);
    auto slides = harness.bindSlideSocket(phone.token);
    EXPECT_TRUE(logs.hasExact(kInfo, net(),
                              "SocketTransport: Authorized slide socket; id=" +
                                  std::to_string(test::latestAcceptedConnectionNumber(logs, kSlides)) +
                                  "; dataConnectionId=" + std::to_string(phone.dataConnectionId)));

    const auto image = test::slideImagePayload(3, 300'000);
    broadcast(MessageType::slideImage, image, 10);
    broadcast(MessageType::presentationNameChanged, toBytes("Deck"), 11);

    const auto received = slides.readMessage();
    ASSERT_TRUE(received);
    EXPECT_EQ(*received, (Message{10, MessageType::slideImage, image}));
    // The data connection gets the name and never the image.
    const auto onData = phone.data.readMessage();
    ASSERT_TRUE(onData);
    EXPECT_EQ(onData->type, MessageType::presentationNameChanged);
    EXPECT_EQ(onData->sequenceNumber, 11);

    // Commands from the phone reach the delegate with the data connection's identity.
    phone.data.sendMessage(Message{2, MessageType::nextSlide, std::nullopt});
    ASSERT_TRUE(waitUntil([&] { return harness.delegate->receivedOfType(MessageType::nextSlide).size() == 1; }));
    EXPECT_EQ(harness.delegate->received().back().source, ConnectionId::network(phone.dataConnectionId));
}

TEST_F(SocketTransportPairingTest, ConnectAnswerIsSeventeenBytesWithAFreshTokenEachTime) {
    auto data = harness.connect(kData);
    data.sendConnectRequest(Uuid::random(), "Phone");
    const auto first = data.readMessageOfType(MessageType::connect);
    ASSERT_TRUE(first && first->payload);
    EXPECT_EQ(first->sequenceNumber, 0);
    ASSERT_EQ(first->payload->size(), 17u);
    EXPECT_EQ((*first->payload)[0], 0x01);
    const Bytes firstToken(first->payload->begin() + 1, first->payload->end());

    const auto secondToken = data.requestConnect(Uuid::random());
    ASSERT_TRUE(secondToken);
    EXPECT_NE(*secondToken, firstToken);

    // The first token no longer works; the second does, for two sockets at once.
    auto stale = harness.connect(kSlides);
    EXPECT_EQ(stale.bindSlideSocket(firstToken), std::optional<std::uint8_t>(0x00));
    auto one = harness.bindSlideSocket(*secondToken);
    auto two = harness.bindSlideSocket(*secondToken);
    EXPECT_TRUE(stale.waitForClose());

    const auto image = test::slideImagePayload(1, 1000);
    broadcast(MessageType::slideImage, image);
    EXPECT_EQ(one.readMessage()->payload, image);
    EXPECT_EQ(two.readMessage()->payload, image);
}

struct RejectCase {
    const char* name;
    std::function<void(PhoneClient&, const Bytes& token)> play;
    std::string logLine;  // after "SocketTransport: "; <id> stands for the slide socket's number
    friend void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.name; }
};

class SlideSocketRejectTest : public SocketTransportPairingTest, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(SlideSocketRejectTest, AnswersZeroAndClosesShortlyAfter) {
    auto phone = harness.pairPhone();
    auto slides = harness.connect(kSlides);
    GetParam().play(slides, phone.token);
    const auto reply = slides.readMessageOfType(MessageType::connect);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->sequenceNumber, 0);
    EXPECT_EQ(reply->payload, Bytes{0x00});
    const auto replied = std::chrono::steady_clock::now();
    EXPECT_TRUE(slides.waitForClose());
    // The close waits for the reply to be read: well after it, never before.
    EXPECT_GE(std::chrono::steady_clock::now() - replied, 50ms);
    auto line = GetParam().logLine;
    line.replace(line.find("<id>"), 4, std::to_string(test::latestAcceptedConnectionNumber(logs, kSlides)));
    EXPECT_TRUE(logs.hasExact(kWarning, net(), "SocketTransport: " + line)) << line << "\n" << logs.dump();
    EXPECT_TRUE(harness.waitForConnectionCount(kSlides, 0));
    EXPECT_TRUE(harness.delegate->disconnects().empty()) << "a slide socket is never reported";
}

INSTANTIATE_TEST_SUITE_P(
    Rejections, SlideSocketRejectTest,
    ::testing::Values(
        RejectCase{"firstFrameNotConnect",
                   [](PhoneClient& c, const Bytes&) {
                       c.sendMessage(Message{1, MessageType::keepAlive, std::nullopt});
                   },
                   "Rejecting slide socket message because first frame was not connect; id=<id>; type=" +
                       describe(MessageType::keepAlive)},
        RejectCase{"tokenOneByteShort",
                   [](PhoneClient& c, const Bytes& token) { c.sendSlideConnect(ByteView(token).first(15)); },
                   "Rejecting slide socket connect because token payload is invalid; id=<id>; payloadLength=15"},
        RejectCase{"noPayload",
                   [](PhoneClient& c, const Bytes&) {
                       c.sendMessage(Message{1, MessageType::connect, std::nullopt});
                   },
                   "Rejecting slide socket connect because token payload is invalid; id=<id>; payloadLength=0"},
        RejectCase{"unknownToken", [](PhoneClient& c, const Bytes&) { c.sendSlideConnect(Uuid::random().data()); },
                   "Rejecting slide socket connect because token is invalid or stale; id=<id>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SocketTransportPairingTest, PayloadLengthIsLoggedForShortTokens) {
    auto phone = harness.pairPhone();
    auto a = harness.connect(kSlides);
    a.sendSlideConnect(ByteView(phone.token).first(15));
    auto b = harness.connect(kSlides);
    b.sendMessage(Message{1, MessageType::connect, std::nullopt});
    EXPECT_TRUE(a.waitForClose());
    EXPECT_TRUE(b.waitForClose());
    const auto lines = logs.withPrefix(
        kWarning, net(), "SocketTransport: Rejecting slide socket connect because token payload is invalid; id=");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(), [](const auto& e) { return e.text.ends_with("; payloadLength=15"); }),
        1);
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(), [](const auto& e) { return e.text.ends_with("; payloadLength=0"); }),
        1);
}

TEST_F(SocketTransportPairingTest, OnlyTheFirstSixteenBytesAreTheTokenAndARepeatedConnectIsAnsweredAgain) {
    auto phone = harness.pairPhone();
    auto slides = harness.connect(kSlides);
    Bytes longPayload = phone.token;
    longPayload.resize(40, 0xEE);
    EXPECT_EQ(slides.bindSlideSocket(longPayload), std::optional<std::uint8_t>(0x01));
    // Again, with any 16 bytes: the socket is already bound, the token is not looked at.
    EXPECT_EQ(slides.bindSlideSocket(Uuid::random().data()), std::optional<std::uint8_t>(0x01));
    EXPECT_TRUE(logs.hasExact(kInfo, net(),
                              "SocketTransport: Slide socket already authorized; id=" +
                                  std::to_string(test::latestAcceptedConnectionNumber(logs, kSlides))));
    // Anything else on an authorised socket is rejected.
    slides.sendMessage(Message{5, MessageType::nextSlide, std::nullopt});
    const auto reply = slides.readMessageOfType(MessageType::connect);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->payload, Bytes{0x00});
    EXPECT_TRUE(slides.waitForClose());
}

TEST_F(SocketTransportPairingTest, TokenOfARemovedDataConnectionIsStale) {
    auto phone = harness.pairPhone();
    auto bound = harness.bindSlideSocket(phone.token);
    phone.data.close();
    ASSERT_TRUE(harness.delegate->waitForDisconnectCount(1));
    EXPECT_EQ(harness.delegate->disconnects()[0], ConnectionId::network(phone.dataConnectionId));
    // Its bound slide socket went with it.
    EXPECT_TRUE(bound.waitForClose());
    auto late = harness.connect(kSlides);
    EXPECT_EQ(late.bindSlideSocket(phone.token), std::optional<std::uint8_t>(0x00));
    EXPECT_TRUE(late.waitForClose());
    EXPECT_EQ(harness.delegate->disconnects().size(), 1u);
}

TEST_F(SocketTransportPairingTest, RefusedPhoneGetsZeroAndItsSlideSocketsStopReceiving) {
    auto phone = harness.pairPhone();
    auto slides = harness.bindSlideSocket(phone.token);
    harness.delegate->setConnectPolicy(test::RecordingTransportDelegate::ConnectPolicy::refuse);
    phone.data.sendConnectRequest(Uuid::random(), "Phone");
    const auto answer = phone.data.readMessageOfType(MessageType::connect);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->payload, Bytes{0x00});
    // Unbound but still open: images skip it and its next frame is rejected.
    broadcast(MessageType::slideImage, test::slideImagePayload(1, 10));
    slides.sendSlideConnect(phone.token);
    const auto reply = slides.readMessageOfType(MessageType::connect);
    ASSERT_TRUE(reply) << "the slide image must not have reached the unbound socket";
    EXPECT_EQ(reply->payload, Bytes{0x00});
}

TEST_F(SocketTransportPairingTest, BroadcastSkipsDataConnectionsNotYetAnswered) {
    harness.delegate->setConnectPolicy(test::RecordingTransportDelegate::ConnectPolicy::ignore);
    auto data = harness.connect(kData);
    ASSERT_TRUE(harness.waitForConnectionCount(kData, 1));
    broadcast(MessageType::presentationStateChanged, Bytes{1}, 42);
    EXPECT_TRUE(logs.hasExact(kDebug, net(),
                              "SocketTransport: No active { ConnectionCategory: Data } connections; dropping message "
                              "type={ MessageType: 4 } seq=42"));
    // Closed after the broadcast: the end of the stream is the first thing it reads.
    harness.run(harness.transport->removeConnection(test::latestAcceptedConnectionNumber(logs, kData), kData, true));
    EXPECT_FALSE(data.readFrame()) << "an unanswered phone must receive nothing";
}

TEST_F(SocketTransportPairingTest, ConnectResponseForAGoneConnectionIsZeroAndLeavesNoToken) {
    auto phone = harness.pairPhone();
    const auto id = phone.dataConnectionId;
    harness.run(harness.transport->removeConnection(id, kData, true));
    EXPECT_EQ(harness.run(harness.transport->makeDataConnectResponse(id)), Bytes{0x00});
    EXPECT_TRUE(
        logs.hasExact(kWarning, net(),
                      "SocketTransport: Refusing data connect response because connection no longer exists; id=" +
                          std::to_string(id)));
    auto slides = harness.connect(kSlides);
    EXPECT_EQ(slides.bindSlideSocket(phone.token), std::optional<std::uint8_t>(0x00));
}

TEST_F(SocketTransportPairingTest, RemovingADataConnectionRemovesItsSlideSocketsAndTellsTheDelegateOnce) {
    auto phone = harness.pairPhone();
    auto s1 = harness.bindSlideSocket(phone.token);
    auto s2 = harness.bindSlideSocket(phone.token);
    harness.run(harness.transport->removeConnection(phone.dataConnectionId, kData, true));
    EXPECT_TRUE(s1.waitForClose());
    EXPECT_TRUE(s2.waitForClose());
    EXPECT_TRUE(phone.data.waitForClose());
    EXPECT_EQ(harness.run(harness.transport->connectionCount(kSlides)), 0u);
    // The closes of the three sockets have been handled on the transport's strand.
    for (int i = 0; i < 3; ++i) (void)harness.run(harness.transport->connectionCount(kData));
    EXPECT_EQ(harness.delegate->disconnects(),
              std::vector<ConnectionId>{ConnectionId::network(phone.dataConnectionId)});
    EXPECT_TRUE(logs.hasExact(kInfo, net(),
                              "SocketTransport: Removing data connection; id=" +
                                  std::to_string(phone.dataConnectionId) + "; notifyDelegate=true"));
    // An unknown number changes nothing and tells nobody.
    harness.run(harness.transport->removeConnection(999'999, kData, true));
    EXPECT_EQ(harness.delegate->disconnects().size(), 1u);
}

struct OversizeCase {
    const char* name;
    SocketConnectionCategory category;
    std::uint64_t length;
    friend void PrintTo(const OversizeCase& c, std::ostream* os) { *os << c.name; }
};

class OversizedFrameTest : public SocketTransportPairingTest, public ::testing::WithParamInterface<OversizeCase> {};

TEST_P(OversizedFrameTest, ClosesTheConnection) {
    auto client = harness.connect(GetParam().category);
    ASSERT_TRUE(harness.waitForConnectionCount(GetParam().category, 1));
    client.sendPrefix(GetParam().length);
    EXPECT_TRUE(client.waitForClose());
    const auto limit = GetParam().category == kData ? SocketConnection::kDataInboundFrameSizeLimit
                                                    : SocketConnection::kSlideImagesInboundFrameSizeLimit;
    EXPECT_TRUE(logs.hasExact(kWarning, net(),
                              "SocketConnection: Receive failed; id=" +
                                  std::to_string(test::latestAcceptedConnectionNumber(logs, GetParam().category)) +
                                  "; error=Declared frame size " + std::to_string(GetParam().length) +
                                  " exceeds inbound limit " + std::to_string(limit)));
    EXPECT_TRUE(harness.waitForConnectionCount(GetParam().category, 0));
}

INSTANTIATE_TEST_SUITE_P(Frames, OversizedFrameTest,
                         ::testing::Values(OversizeCase{"data", kData, 65'537}, OversizeCase{"slides", kSlides, 1'025}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SocketTransportStallTest, StalledPhoneIsDroppedAfterItsSendTimeOutWhileTheOtherKeepsReceiving) {
    test::LogCapture logs;
    // The send time-outs wait on a manual clock: the healthy phone's time never
    // runs out, the stalled one's when told.
    auto clock = std::make_shared<test::ManualClock>();
    SocketTransportHarness::Options options;
    options.timing.sendTimeoutSleep = [clock](std::chrono::nanoseconds d) { return clock->sleep(d); };
    SocketTransportHarness harness(options);
    harness.start();
    // Each connection's first send (the connect answer, the bind answer) starts a
    // wait that stays pending: while it does, that connection starts no other.
    auto healthy = harness.pairPhone();
    auto healthySlides = harness.bindSlideSocket(healthy.token);
    ASSERT_TRUE(waitUntil([&] { return clock->pendingSleeps() == 2; }));
    auto stalled = harness.pairPhone();
    auto stalledSlides = harness.bindSlideSocket(stalled.token);
    stalledSlides.setSmallReceiveBuffer();
    ASSERT_TRUE(waitUntil([&] { return clock->pendingSleeps() == 4; }));
    // The stalled phone's two waits end while its connections are idle: nothing is due, nothing is re-armed.
    clock->releaseNewestSleep();
    clock->releaseNewestSleep();
    ASSERT_TRUE(waitUntil([&] { return clock->pendingSleeps() == 2; }));

    constexpr int kImages = 40;  // 12 MB: far more than the stalled socket's buffers hold
    std::atomic<int> received{0};
    std::atomic<int> sending{-1};
    std::thread reader([&] {
        while (received < kImages) {
            auto m = healthySlides.readMessage(30s);
            if (!m) break;
            if (m->type == MessageType::slideImage) ++received;
        }
    });
    std::thread sender([&] {
        for (int i = 0; i < kImages; ++i) {
            sending = i;
            Message image{static_cast<std::uint16_t>(i), MessageType::slideImage,
                          test::slideImagePayload(static_cast<std::uint16_t>(i), 300'000)};
            harness.run(harness.transport->send(std::move(image)), 60s);
        }
    });
    // An image goes to the older, healthy socket first. Once the healthy phone has
    // it while its send is still running, only the stalled socket's part is left:
    // its time passes then, until a send of it is found still running.
    // A wait that ends without a time-out was armed for a send that had left, so
    // there are at most as many of those as images.
    const auto timedOut = [&] {
        return !logs.withPrefix(kError, net(), "SocketConnection: Send timed out; id=").empty();
    };
    bool outlived = false;
    for (int released = 0; !timedOut() && !outlived; ++released) {
        outlived = released > kImages ||
                   !waitUntil([&] { return timedOut() || (received == sending + 1 && clock->pendingSleeps() == 3); });
        if (!timedOut() && !outlived) clock->releaseNewestSleep();
    }
    if (outlived) stalledSlides.close();  // lets the sender go on, so that the threads end
    sender.join();
    reader.join();
    ASSERT_FALSE(outlived) << "a send still running outlived its time-out; received=" << received
                           << " sending=" << sending << " pending=" << clock->pendingSleeps();
    EXPECT_EQ(received.load(), kImages);
    // The slide socket's own time-out, not the data connections' shorter one.
    EXPECT_GT(clock->requestedSleeps().back(), SocketConnection::kDataSendTimeout);
    EXPECT_LE(clock->requestedSleeps().back(), SocketConnection::kSlideImagesSendTimeout);
    // Its slide socket was closed and removed (draining what the kernel still
    // buffers for a 4 KB window would take long); the healthy one stays.
    EXPECT_TRUE(harness.waitForConnectionCount(kSlides, 1));
    // The stalled phone's data connection stays; only its slide socket went.
    EXPECT_TRUE(harness.delegate->disconnects().empty());
}

TEST(SocketTransportPathTest, LostPathClosesEverythingAndListenersComeBackWithThePath) {
    test::LogCapture logs;
    SocketTransportHarness harness;
    harness.start();
    auto phone = harness.pairPhone();
    auto slides = harness.bindSlideSocket(phone.token);
    const auto oldPort = harness.waitForPort(kData);
    ASSERT_TRUE(harness.delegate->lastAddress(kData));
    harness.delegate->clear();

    harness.platform->monitor()->deliver(test::unsatisfiedPath());
    EXPECT_TRUE(phone.data.waitForClose());
    EXPECT_TRUE(slides.waitForClose());
    ASSERT_TRUE(waitUntil([&] { return harness.delegate->lastState() == TransportState::poweredOff(); }));
    EXPECT_EQ(harness.delegate->disconnects(),
              std::vector<ConnectionId>{ConnectionId::network(phone.dataConnectionId)});
    EXPECT_FALSE(harness.delegate->lastAddress(kData));
    EXPECT_FALSE(harness.delegate->lastAddress(kSlides));
    EXPECT_TRUE(logs.hasExact(kWarning, net(),
                              "SocketTransport: Network path unsatisfied; stopping listeners until the path recovers"));
    EXPECT_FALSE(harness.run(harness.transport->listenerPort(kData)));
    EXPECT_THROW(PhoneClient{oldPort}, std::runtime_error);

    harness.platform->monitor()->deliver(test::satisfiedPath());
    ASSERT_TRUE(waitUntil([&] { return harness.delegate->lastState() == TransportState::available(); }));
    auto again = harness.pairPhone();
    EXPECT_EQ(again.token.size(), 16u);
    EXPECT_TRUE(harness.delegate->lastAddress(kData));
}

}  // namespace
}  // namespace vt
