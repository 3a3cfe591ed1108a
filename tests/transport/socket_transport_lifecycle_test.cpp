// Lifecycle, path handling and listeners of the socket transport, with the
// platform played by test doubles.
#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/socket_transport_harness.h"

namespace vt {
namespace {

using namespace std::chrono_literals;
using test::FakeConnection;
using test::FakeListener;
using test::SocketTransportHarness;
using test::waitUntil;

constexpr auto kData = SocketConnectionCategory::data;
constexpr auto kSlides = SocketConnectionCategory::slideImages;

SocketTransportHarness::Options fakeListeners() {
    SocketTransportHarness::Options o;
    o.realLoopbackListeners = false;
    return o;
}

class SocketTransportLifecycleTest : public ::testing::Test {
protected:
    explicit SocketTransportLifecycleTest(SocketTransportHarness::Options options = fakeListeners())
        : harness(std::move(options)) {}

    std::shared_ptr<FakeListener> listener(bool data) { return harness.platform->latestListener(data); }
    bool waitForAvailable() {
        return waitUntil([&] { return harness.delegate->lastState() == TransportState::available(); });
    }
    std::vector<TransportState> states() { return harness.delegate->states(); }
    // Started, with both listeners ready and advertised.
    bool startAndSettle() {
        harness.start();
        return waitForAvailable() && waitUntil([&] {
                   return harness.delegate->lastAddress(kData) && harness.delegate->lastAddress(kSlides);
               });
    }

    test::LogCapture logs;
    SocketTransportHarness harness;
};

TEST_F(SocketTransportLifecycleTest, StartCreatesBothListenersWithTheirSettingsAndReportsAvailableOnce) {
    ASSERT_TRUE(startAndSettle());
    harness.start();  // a second start does nothing
    EXPECT_EQ(harness.platform->monitorCount(), 1u);
    EXPECT_EQ(logs.count("SocketTransport: Start network monitoring"), 1u);
    const auto params = harness.platform->requestedParameters();
    ASSERT_EQ(params.size(), 2u);
    EXPECT_TRUE(params[0].noDelay) << "data first, with no-delay";
    EXPECT_FALSE(params[1].noDelay);
    for (const auto& p : params) {
        EXPECT_TRUE(p.enableKeepalive);
        EXPECT_EQ(p.keepaliveIdleSeconds, 30);
        EXPECT_EQ(p.keepaliveIntervalSeconds, 10);
        EXPECT_EQ(p.keepaliveCount, 3);
        EXPECT_TRUE(p.allowLocalEndpointReuse);
    }
    EXPECT_EQ(states(), std::vector<TransportState>{TransportState::available()}) << "the slide listener reports nothing";
    EXPECT_EQ(harness.delegate->lastAddress(kData), (SocketAddress{"127.0.0.1", *listener(true)->port()}));
    EXPECT_TRUE(logs.contains("SocketTransport: Listener for category { ConnectionCategory: Data } is ready at 127.0.0.1:" +
                              std::to_string(*listener(true)->port())));
}

TEST_F(SocketTransportLifecycleTest, StopOnAStoppedTransportLogsBothLinesAndReportsNothing) {
    harness.stop();
    EXPECT_TRUE(logs.contains("SocketTransport: Stopping socket service"));
    EXPECT_TRUE(logs.contains("SocketTransport: Socket service stopped"));
    EXPECT_TRUE(states().empty());
    EXPECT_TRUE(harness.delegate->addressUpdates().empty());
}

TEST_F(SocketTransportLifecycleTest, StopClosesEverythingAndLateEventsDoNothing) {
    ASSERT_TRUE(startAndSettle());
    auto data = std::make_shared<FakeConnection>();
    ASSERT_TRUE(listener(true)->accept(data));
    ASSERT_TRUE(harness.waitForConnectionCount(kData, 1));
    auto monitor = harness.platform->monitor();
    auto dataListener = listener(true);
    harness.delegate->clear();
    harness.stop();
    EXPECT_TRUE(monitor->isCancelled());
    EXPECT_TRUE(dataListener->isCancelled());
    EXPECT_FALSE(dataListener->hasHandlers()) << "handlers go before the cancel, so no callback follows";
    EXPECT_GE(data->cancelCount(), 1);
    EXPECT_EQ(harness.delegate->disconnects().size(), 1u);
    EXPECT_TRUE(states().empty()) << "stop reports no state";
    // A state already on its way when the listener was stopped does nothing.
    dataListener->emitStateThroughLastHandler(PlatformListenerState::failed("late"));
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(states().empty());
}

TEST_F(SocketTransportLifecycleTest, DataListenerCreationFailureReportsOtherAndTheSlideListenerIsStillCreated) {
    harness.platform->failNextListenerCreations(1, "Address already in use");
    harness.start();
    ASSERT_TRUE(waitUntil([&] { return harness.delegate->lastAddress(kSlides).has_value(); }));
    ASSERT_FALSE(states().empty());
    EXPECT_EQ(states()[0].kind, TransportState::Kind::other);
    EXPECT_EQ(states()[0].errorText, "Address already in use");
    EXPECT_TRUE(logs.contains(
        "SocketTransport: Failed to create listener for { ConnectionCategory: Data }: Address already in use"));
    EXPECT_EQ(harness.platform->listeners().size(), 1u);
}

TEST_F(SocketTransportLifecycleTest, FailedListenerWithdrawsItsAddressReportsOtherAndIsRetried) {
    ASSERT_TRUE(startAndSettle());
    auto first = listener(true);
    harness.delegate->clear();
    first->emitState(PlatformListenerState::failed("Network is down"));
    ASSERT_TRUE(waitUntil([&] { return listener(true) != first; })) << "no retry";
    ASSERT_TRUE(waitForAvailable());
    EXPECT_TRUE(logs.contains("SocketTransport: Listener for category { ConnectionCategory: Data } failed: Network is down"));
    const auto updates = harness.delegate->addressUpdates();
    ASSERT_GE(updates.size(), 2u);
    EXPECT_EQ(updates[0].category, kData);
    EXPECT_FALSE(updates[0].address);
    EXPECT_EQ(states()[0].kind, TransportState::Kind::other);
    EXPECT_EQ(harness.platform->listeners().size(), 3u) << "only the failed category gets a new listener";
}

TEST_F(SocketTransportLifecycleTest, StateOfAReplacedListenerIsIgnored) {
    ASSERT_TRUE(startAndSettle());
    auto first = listener(true);
    first->emitState(PlatformListenerState::failed("Network is down"));
    ASSERT_TRUE(waitUntil([&] { return listener(true) != first; }));
    ASSERT_TRUE(waitForAvailable());
    auto second = listener(true);
    const auto creations = harness.platform->listenerCreationCount();
    harness.delegate->clear();
    // A failure report of the old listener that was already on its way.
    first->emitStateThroughLastHandler(PlatformListenerState::failed("stale"));
    first->emitStateThroughLastHandler(PlatformListenerState::cancelled());
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(states().empty());
    EXPECT_TRUE(harness.delegate->addressUpdates().empty());
    EXPECT_FALSE(second->isCancelled());
    EXPECT_EQ(harness.platform->listenerCreationCount(), creations);
    EXPECT_FALSE(logs.contains("failed: stale"));
}

TEST_F(SocketTransportLifecycleTest, SlideListenerFailureReportsOtherAndItsReadinessReportsNothing) {
    ASSERT_TRUE(startAndSettle());
    auto slides = listener(false);
    harness.delegate->clear();
    slides->emitState(PlatformListenerState::failed("boom"));
    ASSERT_TRUE(waitUntil([&] { return listener(false) != slides && harness.delegate->lastAddress(kSlides); }));
    std::this_thread::sleep_for(20ms);
    ASSERT_EQ(states().size(), 1u);
    EXPECT_EQ(states()[0].kind, TransportState::Kind::other);
}

TEST_F(SocketTransportLifecycleTest, ReadyWithoutPortDropsTheListenerReportsPoweredOffAndRetries) {
    harness.platform->setInitialPath(test::satisfiedPath());
    ASSERT_TRUE(startAndSettle());
    auto data = listener(true);
    data->setPort(std::nullopt);
    harness.delegate->clear();
    data->emitState(PlatformListenerState::ready());
    ASSERT_TRUE(waitUntil([&] { return listener(true) != data; }));
    EXPECT_TRUE(logs.contains("SocketTransport: Failed to get listener port for { ConnectionCategory: Data }; retrying"));
    EXPECT_EQ(states()[0], TransportState::poweredOff());
}

TEST_F(SocketTransportLifecycleTest, CancelledDataListenerWithdrawsItsAddressAndReportsPoweredOffWithoutRetry) {
    ASSERT_TRUE(startAndSettle());
    auto data = listener(true);
    harness.delegate->clear();
    data->emitState(PlatformListenerState::cancelled());
    ASSERT_TRUE(waitUntil([&] { return harness.delegate->lastState() == TransportState::poweredOff(); }));
    EXPECT_TRUE(logs.contains("SocketTransport: Listener for category { ConnectionCategory: Data } was cancelled"));
    EXPECT_FALSE(harness.delegate->lastAddress(kData));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(listener(true), data) << "a cancelled listener is not retried";
}

TEST_F(SocketTransportLifecycleTest, PathLossAndRecovery) {
    ASSERT_TRUE(startAndSettle());
    auto conn = std::make_shared<FakeConnection>();
    ASSERT_TRUE(listener(true)->accept(conn));
    ASSERT_TRUE(harness.waitForConnectionCount(kData, 1));
    auto oldData = listener(true);
    harness.delegate->clear();
    harness.platform->monitor()->deliver(test::unsatisfiedPath());
    ASSERT_TRUE(waitUntil([&] { return harness.delegate->lastState() == TransportState::poweredOff(); }));
    EXPECT_TRUE(oldData->isCancelled());
    EXPECT_GE(conn->cancelCount(), 1);
    EXPECT_EQ(harness.delegate->disconnects().size(), 1u);
    EXPECT_TRUE(logs.contains("SocketTransport: Network path changed; status=unsatisfied"));
    // Options emptied and reported; addresses withdrawn.
    ASSERT_FALSE(harness.delegate->interfaceUpdates().empty());
    EXPECT_TRUE(harness.delegate->interfaceUpdates().back().options.empty());
    EXPECT_FALSE(harness.delegate->lastAddress(kData));

    harness.platform->monitor()->deliver(test::satisfiedPath());
    ASSERT_TRUE(waitForAvailable());
    EXPECT_NE(listener(true), oldData);
    EXPECT_EQ(harness.platform->listeners().size(), 4u);
}

TEST_F(SocketTransportLifecycleTest, UnchangedUsablePathStartsOnlyMissingListenersAndReportsNoState) {
    ASSERT_TRUE(startAndSettle());
    harness.delegate->clear();
    harness.platform->monitor()->deliver(test::satisfiedPath());
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(harness.platform->listeners().size(), 2u);
    EXPECT_TRUE(states().empty());
    EXPECT_TRUE(harness.delegate->interfaceUpdates().empty()) << "same list, no report";
}

TEST_F(SocketTransportLifecycleTest, TheMonitorsNewerPathIsUsed) {
    ASSERT_TRUE(startAndSettle());
    harness.platform->monitor()->deliverStale(test::unsatisfiedPath());
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(logs.count("SocketTransport: Network path changed; status=satisfied"), 2u);
    EXPECT_FALSE(logs.contains("status=unsatisfied"));
}

TEST_F(SocketTransportLifecycleTest, AcceptWithoutDelegateCancelsTheConnection) {
    SocketTransportHarness::Options o = fakeListeners();
    o.setDelegate = false;
    SocketTransportHarness bare(o);
    bare.start();
    ASSERT_TRUE(waitUntil([&] { return bare.platform->latestListener(true) != nullptr; }));
    auto conn = std::make_shared<FakeConnection>();
    ASSERT_TRUE(bare.platform->latestListener(true)->accept(conn));
    ASSERT_TRUE(waitUntil([&] { return conn->cancelCount() == 1; }));
    EXPECT_TRUE(logs.contains(
        "SocketTransport: Failed to accept connection for { ConnectionCategory: Data }: No delegate set"));
    EXPECT_FALSE(conn->isStarted());
}

TEST_F(SocketTransportLifecycleTest, AtMostSixtyFourOpenConnectionsPerCategory) {
    ASSERT_TRUE(startAndSettle());
    std::vector<std::shared_ptr<FakeConnection>> conns;
    for (std::size_t i = 0; i < SocketTransport::kMaxOpenConnectionsPerCategory; ++i) {
        conns.push_back(std::make_shared<FakeConnection>());
        ASSERT_TRUE(listener(true)->accept(conns.back()));
    }
    ASSERT_TRUE(harness.waitForConnectionCount(kData, 64));
    auto extra = std::make_shared<FakeConnection>("10.0.0.9:4000");
    ASSERT_TRUE(listener(true)->accept(extra));
    ASSERT_TRUE(waitUntil([&] { return extra->cancelCount() == 1; }));
    EXPECT_FALSE(extra->isStarted());
    EXPECT_TRUE(logs.contains("SocketTransport: Refusing connection for { ConnectionCategory: Data }: limit of 64 open "
                              "connections reached; endpoint=10.0.0.9:4000"));
    // The other category has its own bound, and a closed connection frees its place.
    auto slide = std::make_shared<FakeConnection>();
    ASSERT_TRUE(listener(false)->accept(slide));
    ASSERT_TRUE(harness.waitForConnectionCount(kSlides, 1));
    conns[0]->endStream();
    ASSERT_TRUE(harness.waitForConnectionCount(kData, 63));
    auto again = std::make_shared<FakeConnection>();
    ASSERT_TRUE(listener(true)->accept(again));
    ASSERT_TRUE(harness.waitForConnectionCount(kData, 64));
}

// A slide socket bound to a data connection that is not ready gets nothing
// and stays; once the data connection is ready, the next image reaches it.
TEST_F(SocketTransportLifecycleTest, SlideImagesWaitForTheBoundDataConnectionToBeReady) {
    ASSERT_TRUE(startAndSettle());
    auto data = std::make_shared<FakeConnection>();
    ASSERT_TRUE(listener(true)->accept(data));
    data->pushFrame(Message{1, MessageType::connect, Uuid::random().data()}.encode());
    ASSERT_TRUE(harness.delegate->waitForAcceptedCount(1));
    ASSERT_TRUE(waitUntil([&] { return !data->sentPayloads().empty(); }));
    const auto answer = Message::decode(data->sentPayloads()[0]);
    ASSERT_TRUE(answer && answer->payload && answer->payload->size() == 17);
    const Bytes token(answer->payload->begin() + 1, answer->payload->end());

    auto slide = std::make_shared<FakeConnection>();
    ASSERT_TRUE(listener(false)->accept(slide));
    slide->pushFrame(Message{1, MessageType::connect, token}.encode());
    ASSERT_TRUE(waitUntil([&] { return slide->sentPayloads().size() == 1; }));
    EXPECT_EQ(Message::decode(slide->sentPayloads()[0])->payload, Bytes{0x01});

    data->setState(PlatformConnectionState::preparing());
    Message first{5, MessageType::slideImage, test::slideImagePayload(1, 10)};
    harness.run(harness.transport->send(std::move(first)));
    EXPECT_EQ(slide->sentPayloads().size(), 1u);
    EXPECT_TRUE(logs.contains("SocketTransport: Data connection is not ready for slide traffic; dataConnectionId="));
    EXPECT_EQ(harness.run(harness.transport->connectionCount(kSlides)), 1u);

    data->setState(PlatformConnectionState::ready());
    Message second{6, MessageType::slideImage, test::slideImagePayload(2, 10)};
    harness.run(harness.transport->send(std::move(second)));
    ASSERT_EQ(slide->sentPayloads().size(), 2u);
    EXPECT_EQ(Message::decode(slide->sentPayloads()[1])->sequenceNumber, 6);
}

TEST_F(SocketTransportLifecycleTest, ATargetFoundClosedIsRemovedAfterTheLoopAndTheOthersStillGetTheMessage) {
    ASSERT_TRUE(startAndSettle());
    std::vector<std::shared_ptr<FakeConnection>> phones;
    for (int i = 0; i < 3; ++i) {
        phones.push_back(std::make_shared<FakeConnection>());
        ASSERT_TRUE(listener(true)->accept(phones.back()));
        phones.back()->pushFrame(Message{1, MessageType::connect, Uuid::random().data()}.encode());
        ASSERT_TRUE(harness.delegate->waitForAcceptedCount(static_cast<std::size_t>(i + 1)));
    }
    phones[1]->failSendsWith("Broken pipe");
    Message name{9, MessageType::presentationNameChanged, toBytes("Deck")};
    harness.run(harness.transport->send(std::move(name)));
    for (int i : {0, 2}) {
        const auto sent = phones[static_cast<std::size_t>(i)]->sentPayloads();
        ASSERT_EQ(sent.size(), 2u);  // the connect answer, then the name
        EXPECT_EQ(Message::decode(sent[1])->sequenceNumber, 9);
    }
    EXPECT_TRUE(harness.waitForConnectionCount(kData, 2));
    EXPECT_TRUE(harness.delegate->waitForDisconnectCount(1));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(harness.delegate->disconnects().size(), 1u);
}

}  // namespace
}  // namespace vt
