// Peers that are not phones, over real loopback sockets: silent or stalled
// connections, connect-and-close loops and failing deliveries must neither lock
// a phone out nor fill the log.
#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <thread>

#include "core/async/one_shot.h"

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
constexpr auto kInfo = AppLogLevel::information;
constexpr auto kWarning = AppLogLevel::warning;
constexpr auto kError = AppLogLevel::error;
const LogChannel& net() { return LogChannel::network(); }

// No admission deadline and no log window ends while a test runs, unless the test says so.
SocketTransportHarness::Options patientOptions() {
    SocketTransportHarness::Options o;
    o.timing.connectRequestTimeout = 1h;
    o.timing.slideTokenTimeout = 1h;
    o.timing.peerLogInterval = 1h;
    return o;
}

std::vector<PhoneClient> openSilentPeers(SocketTransportHarness& harness, SocketConnectionCategory category,
                                         std::size_t count) {
    std::vector<PhoneClient> peers;
    const auto port = harness.waitForPort(category);
    for (std::size_t i = 0; i < count; ++i) peers.emplace_back(port);
    return peers;
}

TEST(SocketTransportHostilePeersTest, SixtyFourSilentPeersDoNotLockAPhoneOut) {
    test::LogCapture logs;
    SocketTransportHarness harness(patientOptions());
    harness.start();
    constexpr auto kLimit = SocketTransport::kMaxOpenConnectionsPerCategory;

    auto silentData = openSilentPeers(harness, kData, kLimit);
    ASSERT_TRUE(harness.waitForConnectionCount(kData, kLimit));
    auto phone = harness.pairPhone();
    EXPECT_TRUE(silentData.front().waitForClose()) << "the oldest silent peer makes room";
    EXPECT_EQ(harness.run(harness.transport->connectionCount(kData)), kLimit);

    auto silentSlides = openSilentPeers(harness, kSlides, kLimit);
    ASSERT_TRUE(harness.waitForConnectionCount(kSlides, kLimit));
    auto slides = harness.bindSlideSocket(phone.token);
    EXPECT_TRUE(silentSlides.front().waitForClose());

    // Another wave: the accepted phone's connections are never the ones given up.
    auto wave = openSilentPeers(harness, kData, kLimit);
    auto slideWave = openSilentPeers(harness, kSlides, kLimit);
    EXPECT_TRUE(silentData.back().waitForClose());
    EXPECT_TRUE(silentSlides.back().waitForClose());
    Message name{7, MessageType::presentationNameChanged, toBytes("Deck")};
    harness.run(harness.transport->send(std::move(name)));
    const auto onData = phone.data.readMessageOfType(MessageType::presentationNameChanged);
    ASSERT_TRUE(onData);
    EXPECT_EQ(onData->sequenceNumber, 7);
    const auto image = test::slideImagePayload(2, 1000);
    Message slide{8, MessageType::slideImage, image};
    harness.run(harness.transport->send(std::move(slide)));
    const auto onSlides = slides.readMessageOfType(MessageType::slideImage);
    ASSERT_TRUE(onSlides);
    EXPECT_EQ(onSlides->payload, image);
    EXPECT_FALSE(logs.withPrefix(kWarning, net(),
                                 "SocketTransport: Closing the oldest connection not yet accepted to make room; id=")
                     .empty());
}

// A phone whose connect request waits for the user's answer keeps its place
// while silent peers keep arriving: at the limit the silent ones go first, and
// its admission time does not run out while the answer is pending.
TEST(SocketTransportHostilePeersTest, RequestWaitingForTheUserKeepsItsPlaceAmongSilentPeers) {
    test::LogCapture logs;
    auto options = patientOptions();
    options.timing.connectRequestTimeout = 300ms;
    SocketTransportHarness harness(options);
    harness.delegate->setConnectPolicy(test::RecordingTransportDelegate::ConnectPolicy::ignore);
    OneShot<bool> userAnswer;
    // Dropped unanswered when the test ends early, so the waiting request never outlives it.
    auto answerTheUser = userAnswer.completer();
    std::atomic<bool> dialogShows{false};
    std::weak_ptr<SocketTransport> weakTransport = harness.transport;
    harness.delegate->setOnReceive([&userAnswer, &dialogShows, weakTransport](
                                       const Message& m, const ConnectionId& source) -> asio::awaitable<void> {
        if (m.type != MessageType::connect) co_return;
        dialogShows = true;
        (void)co_await userAnswer.wait();
        auto transport = weakTransport.lock();
        if (!transport) co_return;
        auto payload = co_await transport->makeDataConnectResponse(source.networkNumber());
        Message answer{0, MessageType::connect, std::move(payload)};
        co_await transport->send(std::move(answer), source.networkNumber(), kData);
    });
    harness.start();
    auto phone = harness.connect(kData);
    phone.sendConnectRequest(Uuid::random(), "Phone");
    ASSERT_TRUE(waitUntil([&] { return dialogShows.load(); }));
    EXPECT_EQ(harness.delegate->received().front().source.peerHost(), "127.0.0.1");

    // The phone holds one place; the last silent peer makes room by closing the first.
    auto silent = openSilentPeers(harness, kData, SocketTransport::kMaxOpenConnectionsPerCategory);
    EXPECT_TRUE(silent.front().waitForClose());
    // The silent peers' admission time ends long after the phone's would have.
    for (auto& peer : silent) EXPECT_TRUE(peer.waitForClose());
    EXPECT_TRUE(harness.waitForConnectionCount(kData, 1));

    answerTheUser.complete(true);
    const auto answer = phone.readMessage();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->payloadSize(), 1 + SocketTransport::kBindTokenSize) << "the phone is let in on its connection";
}

// A refused peer that keeps sending connect requests is closed one admission
// time after its first refusal, however often it asks.
TEST(SocketTransportHostilePeersTest, RefusedPeerThatKeepsAskingIsClosed) {
    test::LogCapture logs;
    auto options = patientOptions();
    options.timing.connectRequestTimeout = 300ms;
    SocketTransportHarness harness(options);
    harness.delegate->setConnectPolicy(test::RecordingTransportDelegate::ConnectPolicy::refuse);
    harness.start();
    auto peer = harness.connect(kData);
    std::size_t refusals = 0;
    // Bounded: without the deadline the peer would be answered for good.
    for (std::uint16_t seq = 1; seq < 400; ++seq) {
        peer.sendConnectRequest(Uuid::random(), "Peer", seq);
        const auto answer = peer.readMessage(2s);
        if (!answer) break;
        EXPECT_EQ(answer->payload, Bytes{0x00});
        ++refusals;
        std::this_thread::sleep_for(20ms);  // pacing, not a wait for an outcome
    }
    EXPECT_GE(refusals, 1u);
    EXPECT_TRUE(peer.waitForClose());
    EXPECT_TRUE(harness.delegate->waitForDisconnectCount(1));
    EXPECT_EQ(
        logs.withPrefix(kWarning, net(), "SocketTransport: Closing data connection that stayed refused; id=").size(),
        1u)
        << logs.dump();
}

struct DeadlineCase {
    const char* name;
    SocketConnectionCategory category;
    std::function<void(PhoneClient&)> play;
    friend void PrintTo(const DeadlineCase& c, std::ostream* os) { *os << c.name; }
};

class SocketTransportDeadlineTest : public ::testing::TestWithParam<DeadlineCase> {};

// A data connection has a short time to send its connect request and a slide
// socket to present a valid token; a peer that does not is closed.
TEST_P(SocketTransportDeadlineTest, PeerThatDoesNotIdentifyItselfInTimeIsClosed) {
    test::LogCapture logs;
    auto options = patientOptions();
    options.timing.connectRequestTimeout = 200ms;
    options.timing.slideTokenTimeout = 200ms;
    SocketTransportHarness harness(options);
    harness.start();
    const auto category = GetParam().category;
    auto peer = harness.connect(category);
    GetParam().play(peer);
    ASSERT_TRUE(waitUntil([&] {
        return !logs.withPrefix(kInfo, net(), "SocketTransport: Connection accepted; category=" + describe(category))
                    .empty();
    }));
    const auto number = std::to_string(test::latestAcceptedConnectionNumber(logs, category));
    EXPECT_TRUE(peer.waitForClose());
    EXPECT_TRUE(harness.waitForConnectionCount(category, 0));
    const auto line =
        category == kData
            ? "SocketTransport: Closing data connection that sent no connect request in time; id=" + number
            : "SocketTransport: Closing slide socket that presented no valid token in time; id=" + number;
    EXPECT_TRUE(logs.hasExact(kWarning, net(), line)) << logs.dump();
    if (category == kData) {
        EXPECT_TRUE(harness.delegate->waitForDisconnectCount(1));
    } else {
        EXPECT_TRUE(harness.delegate->disconnects().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Peers, SocketTransportDeadlineTest,
    ::testing::Values(DeadlineCase{"silentData", kData, [](PhoneClient&) {}},
                      // Announces a frame it never sends: a place must not be held that way either.
                      DeadlineCase{"dataPrefixWithoutPayload", kData, [](PhoneClient& c) { c.sendPrefix(1'025); }},
                      DeadlineCase{"dataWithoutConnectRequest", kData,
                                   [](PhoneClient& c) {
                                       c.sendMessage(Message{1, MessageType::keepAlive, std::nullopt});
                                   }},
                      DeadlineCase{"silentSlideSocket", kSlides, [](PhoneClient&) {}},
                      DeadlineCase{"slideSocketHalfAFrame", kSlides,
                                   [](PhoneClient& c) {
                                       Bytes half = uint64Data(1'024);
                                       half.resize(half.size() + 10, 0x01);
                                       c.sendRaw(half);
                                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// A phone that sends its connect request and its token keeps both connections
// after later peers were closed for their silence.
TEST(SocketTransportHostilePeersTest, PhoneThatIdentifiesItselfInTimeStays) {
    test::LogCapture logs;
    // The admission deadlines wait on a manual clock: the phone's time never runs
    // out while it identifies itself, and the silent peers' runs out when told.
    auto clock = std::make_shared<test::ManualClock>();
    auto options = patientOptions();
    options.timing.connectRequestTimeout = 3s;
    options.timing.slideTokenTimeout = 3s;
    options.timing.sleep = [clock](std::chrono::nanoseconds d) { return clock->sleep(d); };
    SocketTransportHarness harness(options);
    harness.start();
    auto phone = harness.pairPhone();
    auto slides = harness.bindSlideSocket(phone.token);
    auto silentData = harness.connect(kData);
    auto silentSlide = harness.connect(kSlides);
    // Four deadlines in all; the phone's two ended when it identified itself.
    ASSERT_TRUE(waitUntil([&] { return clock->sleepCount() == 4 && clock->pendingSleeps() == 2; }));
    clock->elapse(3s);
    EXPECT_TRUE(silentData.waitForClose());
    EXPECT_TRUE(silentSlide.waitForClose());
    EXPECT_TRUE(harness.waitForConnectionCount(kData, 1));
    EXPECT_TRUE(harness.waitForConnectionCount(kSlides, 1));
    const auto image = test::slideImagePayload(1, 100);
    Message slide{3, MessageType::slideImage, image};
    harness.run(harness.transport->send(std::move(slide)));
    const auto received = slides.readMessageOfType(MessageType::slideImage);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->payload, image);
    EXPECT_EQ(harness.delegate->disconnects().size(), 1u) << "only the silent data peer";
}

// One local client connecting and closing in a loop writes a few lines of each
// kind, not four lines per attempt; a phone's own lines are all written.
TEST(SocketTransportHostilePeersTest, ConnectCloseLoopWritesAFewLinesPerKind) {
    test::LogCapture logs;
    SocketTransportHarness harness(patientOptions());
    harness.start();
    constexpr std::size_t kAttempts = 30;
    const auto port = harness.waitForPort(kData);
    for (std::size_t i = 0; i < kAttempts; ++i) {
        PhoneClient peer(port);
        peer.close();
    }
    ASSERT_TRUE(harness.delegate->waitForDisconnectCount(kAttempts));
    const auto lines = [&](AppLogLevel level, const std::string& prefix) {
        return logs.withPrefix(level, net(), prefix).size();
    };
    EXPECT_EQ(lines(kInfo, "SocketTransport: Connection accepted; category={ ConnectionCategory: Data }; id="),
              LogRateLimiter::kDefaultBurst);
    EXPECT_EQ(lines(kInfo, "SocketConnection: Peer closed connection (EOF after prefix); id="),
              LogRateLimiter::kDefaultBurst);
    EXPECT_EQ(lines(kInfo, "SocketConnection: Closing connection; id="), LogRateLimiter::kDefaultBurst);
    EXPECT_EQ(lines(kInfo, "SocketTransport: Removing data connection; id="), LogRateLimiter::kDefaultBurst);
    EXPECT_EQ(lines(kWarning, "SocketConnection: Receive failed; id="), 0u) << "a clean close is no failure";

    auto phone = harness.pairPhone();
    const auto id = std::to_string(phone.dataConnectionId);
    phone.data.close();
    ASSERT_TRUE(harness.delegate->waitForDisconnectCount(kAttempts + 1));
    EXPECT_TRUE(logs.hasExact(kInfo, net(), "SocketConnection: Peer closed connection (EOF after prefix); id=" + id));
    EXPECT_TRUE(logs.hasExact(
        kInfo, net(), "SocketConnection: Closing connection; id=" + id + "; category={ ConnectionCategory: Data }"));
    EXPECT_TRUE(
        logs.hasExact(kInfo, net(), "SocketTransport: Removing data connection; id=" + id + "; notifyDelegate=true"));
}

// A delivery that throws ends its connection like any receive failure: closed,
// reported and out of the table, never left holding its place.
TEST(SocketTransportHostilePeersTest, ConnectionWhoseDeliveryThrowsIsClosedAndReported) {
    test::LogCapture logs;
    SocketTransportHarness harness(patientOptions());
    harness.delegate->setOnReceive([](const Message& m, const ConnectionId&) -> asio::awaitable<void> {
        if (m.type == MessageType::nextSlide) throw std::runtime_error("delegate failed");
        co_return;
    });
    harness.start();
    auto phone = harness.pairPhone();
    phone.data.sendMessage(Message{2, MessageType::nextSlide, std::nullopt});
    EXPECT_TRUE(phone.data.waitForClose());
    ASSERT_TRUE(harness.delegate->waitForDisconnectCount(1));
    EXPECT_EQ(harness.delegate->disconnects()[0], ConnectionId::network(phone.dataConnectionId));
    EXPECT_TRUE(harness.waitForConnectionCount(kData, 0));
    EXPECT_TRUE(logs.hasExact(kError, net(),
                              "SocketConnection: Receive loop of connection " + std::to_string(phone.dataConnectionId) +
                                  " ended with an unhandled error exception=delegate failed"))
        << logs.dump();
}

}  // namespace
}  // namespace vt
