#include "transport/wifi/socket_connection.h"

#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>
#include <future>
#include <ostream>

#include "core/async/runtime.h"
#include "support/fake_network_platform.h"
#include "support/log_capture.h"
#include "support/wait.h"

namespace vt {
namespace {

using namespace std::chrono_literals;
using test::FakeConnection;
using test::waitUntil;

constexpr auto kDebug = AppLogLevel::debug;
constexpr auto kInfo = AppLogLevel::information;
constexpr auto kWarning = AppLogLevel::warning;
constexpr auto kError = AppLogLevel::error;
const LogChannel& net() { return LogChannel::network(); }

// Records what a connection reports; optionally runs a hook on each message.
class RecordingConnectionDelegate final : public SocketConnectionDelegate {
public:
    asio::awaitable<void> connectionDidReceive(std::shared_ptr<SocketConnection>, Message message) override {
        std::lock_guard lock(mutex);
        messages.push_back(std::move(message));
        co_return;
    }
    asio::awaitable<void> connectionDidClose(std::shared_ptr<SocketConnection>) override {
        std::lock_guard lock(mutex);
        ++closeReports;
        co_return;
    }
    std::vector<Message> received() const {
        std::lock_guard lock(mutex);
        return messages;
    }
    int closes() const {
        std::lock_guard lock(mutex);
        return closeReports;
    }

    mutable std::mutex mutex;
    std::vector<Message> messages;
    int closeReports = 0;
};

Bytes messageBytes(MessageType type, std::size_t payloadSize, std::uint16_t seq = 1) {
    Message m{seq, type, std::nullopt};
    if (payloadSize > 0) m.payload = Bytes(payloadSize, 0xAB);
    return m.encode();
}

class SocketConnectionTest : public ::testing::Test {
protected:
    // Closing ends the receive loop, which holds the connection while a receive is pending.
    void TearDown() override {
        if (connection) run(connection->close());
    }
    void make(SocketConnectionCategory category = SocketConnectionCategory::data, std::chrono::nanoseconds timeout = 5s,
              std::shared_ptr<LogRateLimiter> limiter = nullptr) {
        connection = makeConnection(platform, delegate, category, timeout, std::move(limiter));
        id = std::to_string(connection->id());
    }
    std::shared_ptr<SocketConnection> makeConnection(std::shared_ptr<FakeConnection> on,
                                                     std::shared_ptr<RecordingConnectionDelegate> to,
                                                     SocketConnectionCategory category = SocketConnectionCategory::data,
                                                     std::chrono::nanoseconds timeout = 5s,
                                                     std::shared_ptr<LogRateLimiter> limiter = nullptr) {
        const bool data = category == SocketConnectionCategory::data;
        return std::make_shared<SocketConnection>(
            runtime.executor(), to, SocketConnection::makeConnectionId(), category, std::move(on),
            data ? SocketConnection::kDataInboundFrameSizeLimit : SocketConnection::kSlideImagesInboundFrameSizeLimit,
            timeout, std::move(limiter));
    }
    // Five lines a kind, and no window ends while a test runs.
    static std::shared_ptr<LogRateLimiter> limiter() {
        return std::make_shared<LogRateLimiter>(5, std::chrono::hours(1));
    }
    void start() { run(connection->start()); }
    template <class T>
    T run(asio::awaitable<T> a) {
        return test::runAwaitable(runtime.executor(), std::move(a));
    }
    bool closed() { return run(connection->isClosed()); }
    // Lets everything already queued on the connection's strand run, and what
    // that queues in turn: a report the platform made reaches the strand through
    // a post and a spawn, and each round trip here queues behind what it finds.
    void flush() {
        for (int i = 0; i < 3; ++i) (void)closed();
    }
    // The send of `bytes` bytes has been queued on the connection.
    bool waitForQueued(std::size_t bytes) {
        return waitUntil([&] {
            return logs.hasExact(kDebug, net(),
                                 "SocketConnection: Queue send; id=" + id + "; bytes=" + std::to_string(bytes));
        });
    }
    // Starts a send without waiting for it; the flag lands in the returned future.
    std::future<bool> sendAsync(Bytes data) {
        return asio::co_spawn(runtime.executor(), connection->send(std::move(data)), asio::use_future);
    }

    test::LogCapture logs;
    Runtime runtime{2};
    std::shared_ptr<FakeConnection> platform = std::make_shared<FakeConnection>();
    std::shared_ptr<RecordingConnectionDelegate> delegate = std::make_shared<RecordingConnectionDelegate>();
    std::shared_ptr<SocketConnection> connection;
    std::string id;
};

TEST_F(SocketConnectionTest, ConnectionNumbersAreConsecutiveAcrossCategories) {
    const auto first = SocketConnection::makeConnectionId();
    const auto second = SocketConnection::makeConnectionId();
    EXPECT_EQ(second, first + 1);
}

struct LimitCase {
    const char* name;
    SocketConnectionCategory category;
    std::uint64_t length;
    bool accepted;
    friend void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }
};

class SocketConnectionLimitTest : public SocketConnectionTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(SocketConnectionLimitTest, FrameAtTheLimitIsReadAndOneByteMoreCloses) {
    const auto& c = GetParam();
    make(c.category);
    start();
    if (c.accepted) {
        platform->pushFrame(messageBytes(MessageType::nextSlide, c.length - Message::kHeaderSize));
        ASSERT_TRUE(waitUntil([&] { return delegate->received().size() == 1; }));
        EXPECT_EQ(delegate->received()[0].payloadSize(), c.length - Message::kHeaderSize);
        EXPECT_FALSE(closed());
        return;
    }
    // Only the prefix: the announced payload must never be waited for.
    platform->pushInbound(uint64Data(c.length));
    ASSERT_TRUE(waitUntil([&] { return delegate->closes() == 1; }));
    const auto limit = c.category == SocketConnectionCategory::data ? 65'536 : 1'024;
    EXPECT_TRUE(logs.hasExact(kWarning, net(),
                              "SocketConnection: Receive failed; id=" + id + "; error=Declared frame size " +
                                  std::to_string(c.length) + " exceeds inbound limit " + std::to_string(limit)))
        << logs.dump();
    EXPECT_TRUE(delegate->received().empty());
    EXPECT_EQ(platform->cancelCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, SocketConnectionLimitTest,
    ::testing::Values(LimitCase{"dataAtLimit", SocketConnectionCategory::data, 65'536, true},
                      LimitCase{"dataAboveLimit", SocketConnectionCategory::data, 65'537, false},
                      LimitCase{"slideAtLimit", SocketConnectionCategory::slideImages, 1'024, true},
                      LimitCase{"slideAboveLimit", SocketConnectionCategory::slideImages, 1'025, false},
                      LimitCase{"hugeLength", SocketConnectionCategory::data, ~std::uint64_t{0}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SocketConnectionTest, ZeroLengthAndUnparseableFramesAreSkippedAndTheConnectionStays) {
    make();
    start();
    platform->pushFrame({});
    platform->pushFrame(Bytes{0x00, 0x01});              // too short for a message
    platform->pushFrame(Bytes{0x00, 0x01, 0x16, 0x00});  // type code 22
    platform->pushFrame(messageBytes(MessageType::nextSlide, 0, 7));
    ASSERT_TRUE(waitUntil([&] { return delegate->received().size() == 1; }));
    EXPECT_EQ(delegate->received()[0], (Message{7, MessageType::nextSlide, std::nullopt}));
    EXPECT_EQ(logs.countExact(kWarning, net(),
                              "SocketConnection: Received data size is 0; continuing to next prefix; id=" + id),
              1u);
    EXPECT_TRUE(
        logs.hasExact(kWarning, net(), "SocketConnection: Dropping unparseable message; id=" + id + "; bytes=2"));
    EXPECT_TRUE(
        logs.hasExact(kWarning, net(), "SocketConnection: Dropping unparseable message; id=" + id + "; bytes=4"));
    EXPECT_FALSE(closed());
}

// One read may bring several frames and stop inside the next one, a frame may
// take many reads and be larger than a read: each comes out whole, in order.
TEST_F(SocketConnectionTest, FramesAreCutWholeFromReadsOfAnySize) {
    make();
    start();
    const std::vector<std::size_t> payloadSizes = {16, 0, 5000, 2};
    Bytes stream;
    std::vector<std::size_t> frameEnds;
    for (std::size_t i = 0; i < payloadSizes.size(); ++i) {
        const auto message = messageBytes(MessageType::moveCursor, payloadSizes[i], static_cast<std::uint16_t>(i + 1));
        const auto prefix = uint64Data(message.size());
        stream.insert(stream.end(), prefix.begin(), prefix.end());
        stream.insert(stream.end(), message.begin(), message.end());
        frameEnds.push_back(stream.size());
    }
    const ByteView all(stream);
    // The first two frames and three bytes of the third's prefix at once, the third in
    // pieces of 700 bytes, the last byte by byte.
    std::size_t at = frameEnds[1] + 3;
    platform->pushInbound(all.first(at));
    for (; at < frameEnds[2]; at += 700)
        platform->pushInbound(all.subspan(at, std::min<std::size_t>(700, frameEnds[2] - at)));
    for (at = frameEnds[2]; at < stream.size(); ++at) platform->pushInbound(all.subspan(at, 1));
    ASSERT_TRUE(waitUntil([&] { return delegate->received().size() == payloadSizes.size(); }));
    const auto received = delegate->received();
    for (std::size_t i = 0; i < payloadSizes.size(); ++i) {
        EXPECT_EQ(received[i].sequenceNumber, i + 1);
        EXPECT_EQ(received[i].payloadSize(), payloadSizes[i]);
    }
    EXPECT_FALSE(closed());
}

// A peer can send empty frames as fast as it likes: they are skipped with a
// few lines, not one each, even on an accepted phone's connection.
TEST_F(SocketConnectionTest, EmptyFramesLogAFewLinesNotOneEach) {
    make(SocketConnectionCategory::data, 5s, limiter());
    connection->setAccepted(true);
    start();
    for (int i = 0; i < 40; ++i) platform->pushFrame({});
    platform->pushFrame(messageBytes(MessageType::nextSlide, 0, 7));
    ASSERT_TRUE(waitUntil([&] { return delegate->received().size() == 1; }));
    EXPECT_EQ(logs.countExact(kWarning, net(),
                              "SocketConnection: Received data size is 0; continuing to next prefix; id=" + id),
              5u);
    EXPECT_FALSE(closed());
}

struct PeerLinesCase {
    const char* name;
    bool accepted;
    std::size_t linesPerKind;
    friend void PrintTo(const PeerLinesCase& c, std::ostream* os) { *os << c.name; }
};

class SocketConnectionPeerLinesTest : public SocketConnectionTest,
                                      public ::testing::WithParamInterface<PeerLinesCase> {};

// Peers that connect and close in a loop write a few lines per kind until
// their phone is accepted; an accepted phone's lines are all written.
TEST_P(SocketConnectionPeerLinesTest, LinesAreLimitedUntilThePhoneIsAccepted) {
    constexpr int kPeers = 9;
    const auto shared = limiter();
    std::vector<std::shared_ptr<SocketConnection>> connections;
    for (int i = 0; i < kPeers; ++i) {
        auto peer = std::make_shared<FakeConnection>();
        auto connection = makeConnection(peer, delegate, SocketConnectionCategory::data, 5s, shared);
        connection->setAccepted(GetParam().accepted);
        run(connection->start());
        peer->endStream();
        connections.push_back(std::move(connection));
    }
    ASSERT_TRUE(waitUntil([&] { return delegate->closes() == kPeers; }));
    std::size_t peerClosed = 0;
    std::size_t closing = 0;
    for (const auto& c : connections) {
        const auto n = std::to_string(c->id());
        peerClosed +=
            logs.countExact(kInfo, net(), "SocketConnection: Peer closed connection (EOF after prefix); id=" + n);
        closing += logs.countExact(
            kInfo, net(), "SocketConnection: Closing connection; id=" + n + "; category={ ConnectionCategory: Data }");
    }
    EXPECT_EQ(peerClosed, GetParam().linesPerKind);
    EXPECT_EQ(closing, GetParam().linesPerKind);
}

INSTANTIATE_TEST_SUITE_P(Acceptance, SocketConnectionPeerLinesTest,
                         ::testing::Values(PeerLinesCase{"notAccepted", false, 5}, PeerLinesCase{"accepted", true, 9}),
                         [](const auto& info) { return std::string(info.param.name); });

struct EndCase {
    const char* name;
    std::function<void(FakeConnection&)> play;
    std::size_t delivered;
    AppLogLevel level;
    std::string logLine;  // after "SocketConnection: "
    friend void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }
};

class SocketConnectionEndTest : public SocketConnectionTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(SocketConnectionEndTest, EndsTheConnectionOnceWithItsLine) {
    make();
    start();
    GetParam().play(*platform);
    ASSERT_TRUE(waitUntil([&] { return delegate->closes() == 1; }));
    EXPECT_EQ(delegate->received().size(), GetParam().delivered);
    auto line = GetParam().logLine;
    if (auto at = line.find("<id>"); at != std::string::npos) line.replace(at, 4, id);
    EXPECT_TRUE(logs.hasExact(GetParam().level, net(), "SocketConnection: " + line)) << line << "\n" << logs.dump();
    EXPECT_EQ(
        logs.countExact(kInfo, net(),
                        "SocketConnection: Closing connection; id=" + id + "; category={ ConnectionCategory: Data }"),
        1u);
    EXPECT_TRUE(closed());
}

INSTANTIATE_TEST_SUITE_P(
    Ends, SocketConnectionEndTest,
    ::testing::Values(
        // The ordinary way a phone leaves: no warning.
        EndCase{"peerClosesBetweenFrames", [](FakeConnection& c) { c.endStream(); }, 0, kInfo,
                "Peer closed connection (EOF after prefix); id=<id>"},
        EndCase{"peerClosesMidPrefix",
                [](FakeConnection& c) {
                    c.pushInbound(Bytes{0, 0, 0});
                    c.endStream();
                },
                0, kWarning, "Receive failed; id=<id>; error=Short frame prefix: received 3 bytes"},
        EndCase{"peerClosesAfterPrefix", [](FakeConnection& c) { c.pushInbound(uint64Data(10), true); }, 0, kInfo,
                "Peer closed connection (EOF after prefix); id=<id>"},
        EndCase{"peerClosesMidPayload",
                [](FakeConnection& c) {
                    c.pushInbound(uint64Data(10));
                    c.pushInbound(Bytes{0, 1, 10, 0});
                    c.endStream();
                },
                0, kWarning, "Receive failed; id=<id>; error=Short frame payload: expected 10 bytes, received 4"},
        EndCase{"payloadArrivesWithTheEnd",
                [](FakeConnection& c) { c.pushFrame(messageBytes(MessageType::nextSlide, 0), true); }, 1, kInfo,
                "Peer closed connection (EOF after data); id=<id>"},
        EndCase{"platformReceiveError", [](FakeConnection& c) { c.failReceive("Connection reset by peer"); }, 0,
                kWarning, "Receive failed; id=<id>; error=Connection reset by peer"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SocketConnectionTest, SendsGoOutOneAtATimeInOrderAsWholeFrames) {
    make();
    start();
    platform->holdSends(true);
    auto first = sendAsync(Bytes{1, 2, 3});
    ASSERT_TRUE(waitUntil([&] { return platform->heldSendCount() == 1; }));
    auto second = sendAsync(Bytes{4, 5, 6, 7});
    ASSERT_TRUE(waitForQueued(4));
    flush();  // the writer, woken by the second send, has had its turn
    EXPECT_EQ(platform->sentFrames().size(), 1u) << "the second frame left before the first was processed";
    ASSERT_TRUE(platform->completeHeldSend());
    EXPECT_TRUE(first.get());
    ASSERT_TRUE(waitUntil([&] { return platform->heldSendCount() == 1; }));
    ASSERT_TRUE(platform->completeHeldSend());
    EXPECT_TRUE(second.get());
    EXPECT_EQ(platform->sentFrames(),
              (std::vector<Bytes>{{0, 0, 0, 0, 0, 0, 0, 3, 1, 2, 3}, {0, 0, 0, 0, 0, 0, 0, 4, 4, 5, 6, 7}}));
}

TEST_F(SocketConnectionTest, ASenderCancelledWhileItsFrameIsWrittenStillHasItSentWholeAndLearnsTheResult) {
    make(SocketConnectionCategory::slideImages);
    start();
    platform->holdSends(true);
    // A caller that lets a cancel throw at its next wait: the send it is in does not end early.
    const auto callerStrand = asio::make_strand(runtime.executor());
    asio::cancellation_signal cancel;
    auto sent = asio::co_spawn(callerStrand, connection->send(Bytes{1, 2, 3}),
                               asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
    ASSERT_TRUE(waitUntil([&] { return platform->heldSendCount() == 1; }));
    std::promise<void> cancelled;
    asio::post(callerStrand, [&] {
        cancel.emit(asio::cancellation_type::all);
        cancelled.set_value();
    });
    cancelled.get_future().wait();
    flush();
    EXPECT_EQ(sent.wait_for(0s), std::future_status::timeout) << "the sender was let go before its frame was written";
    platform->holdSends(false);
    ASSERT_TRUE(platform->completeHeldSend());
    EXPECT_TRUE(sent.get());
    EXPECT_FALSE(closed());
    EXPECT_TRUE(run(connection->send(Bytes{4})));
    EXPECT_EQ(platform->sentFrames(),
              (std::vector<Bytes>{{0, 0, 0, 0, 0, 0, 0, 3, 1, 2, 3}, {0, 0, 0, 0, 0, 0, 0, 1, 4}}));
}

TEST_F(SocketConnectionTest, SendOnAClosedConnectionReturnsFalseWithoutQueueing) {
    make();
    start();
    run(connection->close());
    EXPECT_FALSE(run(connection->send(Bytes{1, 2, 3})));
    EXPECT_TRUE(platform->sentFrames().empty());
    EXPECT_TRUE(logs.hasExact(kDebug, net(), "SocketConnection: Queue send; id=" + id + "; bytes=3"));
}

TEST_F(SocketConnectionTest, SendWaitsWhilePreparingAndGoesOutOnReady) {
    platform->setStateAfterStart(PlatformConnectionState::preparing());
    make();
    start();
    auto sent = sendAsync(Bytes{9});
    ASSERT_TRUE(waitForQueued(1));
    flush();
    EXPECT_TRUE(platform->sentFrames().empty());
    platform->setState(PlatformConnectionState::waiting("No network route"));
    ASSERT_TRUE(waitUntil([&] {
        return logs.hasExact(kWarning, net(),
                             "SocketConnection: Connection waiting; id=" + id + "; error=No network route");
    }));
    EXPECT_TRUE(platform->sentFrames().empty());
    platform->setState(PlatformConnectionState::ready());
    EXPECT_TRUE(sent.get());
    EXPECT_EQ(platform->sentFrames().size(), 1u);
    EXPECT_FALSE(closed());
}

TEST_F(SocketConnectionTest, SendThatNeverLeavesTimesOutAndClosesWithEveryPendingSend) {
    platform->setStateAfterStart(PlatformConnectionState::preparing());
    make(SocketConnectionCategory::slideImages, 150ms);
    start();
    auto first = sendAsync(Bytes{1});
    auto second = sendAsync(Bytes{2});
    EXPECT_FALSE(first.get());
    EXPECT_FALSE(second.get());
    EXPECT_TRUE(closed());
    EXPECT_EQ(logs.withPrefix(kError, net(), "SocketConnection: Send timed out; id=" + id + "; sendId=").size(), 1u);
    EXPECT_TRUE(logs.hasExact(kError, net(), "SocketConnection: Send timed out; id=" + id + "; sendId=0"));
    EXPECT_EQ(delegate->closes(), 1);
}

TEST_F(SocketConnectionTest, TimeOutAfterTheSendCompletedDoesNothing) {
    make(SocketConnectionCategory::data, 50ms);
    start();
    EXPECT_TRUE(run(connection->send(Bytes{1})));
    // A later send that never leaves times out after the first one's time-out
    // has come: the only time-out reported is its own.
    platform->holdSends(true);
    EXPECT_FALSE(sendAsync(Bytes{2}).get());
    const auto timedOut = logs.withPrefix(kError, net(), "SocketConnection: Send timed out;");
    ASSERT_EQ(timedOut.size(), 1u);
    EXPECT_EQ(timedOut[0].text, "SocketConnection: Send timed out; id=" + id + "; sendId=1");
    EXPECT_EQ(delegate->closes(), 1);
}

TEST_F(SocketConnectionTest, CloseWhileAFrameIsWithThePlatformFailsItAndTheLateCompletionOnlyLogs) {
    make();
    start();
    platform->holdSends(true);
    auto sent = sendAsync(Bytes{1, 2});
    ASSERT_TRUE(waitUntil([&] { return platform->heldSendCount() == 1; }));
    run(connection->close());
    EXPECT_FALSE(sent.get());
    ASSERT_TRUE(platform->completeHeldSend("Operation canceled"));
    ASSERT_TRUE(waitUntil([&] {
        return logs.hasExact(kError, net(),
                             "SocketConnection: sendFrame failed; id=" + id + "; error=Operation canceled");
    }));
    EXPECT_EQ(logs.withPrefix(kInfo, net(), "SocketConnection: Closing connection;").size(), 1u);
    EXPECT_EQ(delegate->closes(), 1);
}

TEST_F(SocketConnectionTest, PlatformSendErrorFailsTheSendAndCloses) {
    make();
    start();
    platform->failSendsWith("Broken pipe");
    EXPECT_FALSE(run(connection->send(Bytes{1})));
    EXPECT_TRUE(logs.hasExact(kError, net(), "SocketConnection: sendFrame failed; id=" + id + "; error=Broken pipe"));
    EXPECT_TRUE(closed());
}

TEST_F(SocketConnectionTest, CloseTwiceReportsOnceAndTheFollowingCancelledStateAddsNothing) {
    make();
    start();
    run(connection->close());
    run(connection->close());
    flush();  // the cancelled state the platform reported has been handled
    EXPECT_EQ(
        logs.countExact(kInfo, net(),
                        "SocketConnection: Closing connection; id=" + id + "; category={ ConnectionCategory: Data }"),
        1u);
    EXPECT_EQ(delegate->closes(), 1);
    EXPECT_EQ(platform->cancelCount(), 1);
}

TEST_F(SocketConnectionTest, FailedStateClosesAndCancelledStateCloses) {
    make();
    start();
    platform->setState(PlatformConnectionState::failed("Network is down"));
    ASSERT_TRUE(waitUntil([&] { return delegate->closes() == 1; }));
    EXPECT_TRUE(
        logs.hasExact(kError, net(), "SocketConnection: Connection failed; id=" + id + "; error=Network is down"));

    auto other = std::make_shared<FakeConnection>();
    auto otherDelegate = std::make_shared<RecordingConnectionDelegate>();
    auto second =
        std::make_shared<SocketConnection>(runtime.executor(), otherDelegate, SocketConnection::makeConnectionId(),
                                           SocketConnectionCategory::slideImages, other, 1024, 5s);
    run(second->start());
    other->setState(PlatformConnectionState::cancelled());
    ASSERT_TRUE(waitUntil([&] { return otherDelegate->closes() == 1; }));
    EXPECT_TRUE(logs.hasExact(kInfo, net(),
                              "SocketConnection: Closing connection; id=" + std::to_string(second->id()) +
                                  "; category={ ConnectionCategory: Slide Images }"));
}

TEST_F(SocketConnectionTest, ConnectionFoundFailedWhenASendIsDueClosesAndFailsTheSend) {
    make();
    start();
    platform->setStateSilently(PlatformConnectionState::failed("Host is down"));
    EXPECT_FALSE(run(connection->send(Bytes{1})));
    EXPECT_TRUE(logs.hasExact(kError, net(),
                              "SocketConnection: Connection failed before send; id=" + id + "; error=Host is down"));
    EXPECT_TRUE(platform->sentFrames().empty());
    EXPECT_EQ(delegate->closes(), 1);
}

TEST_F(SocketConnectionTest, DroppingTheDelegateDropsMessagesAndTheCloseReport) {
    make();
    start();
    delegate.reset();
    platform->pushFrame(messageBytes(MessageType::nextSlide, 0));
    platform->endStream();
    ASSERT_TRUE(waitUntil([&] { return closed(); }));
}

}  // namespace
}  // namespace vt
