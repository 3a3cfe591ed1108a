// Lifecycle, path handling and listeners of the socket transport, with the
// platform played by test doubles.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>

#include <asio/use_future.hpp>

#include "core/async/one_shot.h"

#include "support/log_capture.h"
#include "support/manual_clock.h"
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
constexpr auto kDebug = AppLogLevel::debug;
constexpr auto kInfo = AppLogLevel::information;
constexpr auto kWarning = AppLogLevel::warning;
constexpr auto kError = AppLogLevel::error;
const LogChannel& net() { return LogChannel::network(); }

// Holds the transport inside one delegate report until the test opens it.
struct Gate {
    // The gate's single wake-up: open() completes it with true and the coroutine suspended in
    // pass() goes on. Tests share the Gate through a shared_ptr that the delegate callback also
    // captures, so it outlives the suspended report.
    OneShot<bool> opened;
    // Set on the runtime's side just before the wait and polled from the test thread, hence
    // atomic. A test injects its event after seeing this flag, since before that the transport may
    // not have reached the report yet and the intended overlap would not occur.
    std::atomic<bool> entered{false};
    std::atomic<bool> used{false};
    asio::awaitable<void> pass() {
        // exchange() returns the previous value: the first caller reads false and goes on to wait,
        // later ones read true and return at once. Without this, further reports of the same kind
        // would wait here as well.
        if (used.exchange(true)) co_return;  // only the first report waits
        entered = true;
        co_await opened.wait();
    }
    void open() { opened.completer().complete(true); }
};

SocketTransportHarness::Options fakeListeners() {
    SocketTransportHarness::Options o;
    o.realLoopbackListeners = false;
    // The fake phones here never need to identify themselves to stay.
    o.timing.connectRequestTimeout = std::chrono::hours(1);
    // Slide sockets in these tests may stay silent too, such as the one accepted in the limit test
    // without sending a token. With an hour allowed, a removal seen in a test comes from the event
    // under test and not from this timer.
    o.timing.slideTokenTimeout = std::chrono::hours(1);
    return o;
}

// Shared fixture: builds a harness whose platform is faked and offers helpers that wait for
// reports. Tests usually start and settle, clear the delegate's records, trigger one event, then
// check what was reported since. The options are a constructor argument so that a derived fixture
// can change the timing before the transport exists.
class SocketTransportLifecycleTest : public ::testing::Test {
protected:
    explicit SocketTransportLifecycleTest(SocketTransportHarness::Options options = fakeListeners())
        : harness(std::move(options)) {}

    // True selects the data listener, false the slide listener. The newest one is returned, so a
    // test that expects a replacement keeps the old pointer and waits until this returns a
    // different one.
    std::shared_ptr<FakeListener> listener(bool data) { return harness.platform->latestListener(data); }
    // Looks at the last recorded state alone. An earlier "available" that is still the last one
    // satisfies it at once, so a test that wants a new report first clears the delegate or waits
    // for something that puts another state in between.
    bool waitForAvailable() {
        return waitUntil([&] { return harness.delegate->lastState() == TransportState::available(); });
    }
    std::vector<TransportState> states() { return harness.delegate->states(); }
    // Lets everything already queued on the transport's strand run, and what that
    // queues in turn: a platform report reaches the strand through a post and a
    // spawn, and each round trip here queues behind what it finds.
    void settle() {
        // run() waits for its coroutine, so three calls make three consecutive round trips: behind
        // the post, behind the spawn it made, and behind what that queued. The count itself is not
        // needed. Call this before checking that something did not happen; it does not wait for
        // timers such as the listener retry.
        for (int i = 0; i < 3; ++i) (void)harness.run(harness.transport->connectionCount(kData));
    }
    // Started, with both listeners ready and advertised.
    bool startAndSettle() {
        // The state alone is not enough to wait for, because the slide listener's readiness is not
        // reported as a state. Its address is the sign that it is up. If the transport does not
        // become available, the second wait is skipped and false lets the caller's ASSERT_TRUE end
        // the test.
        harness.start();
        return waitForAvailable() && waitUntil([&] {
                   return harness.delegate->lastAddress(kData) && harness.delegate->lastAddress(kSlides);
               });
    }

    // Declared before the harness, so it is constructed first and destroyed last; lines logged
    // while the transport is being built or torn down still find the capture in place. Keep this
    // order.
    test::LogCapture logs;
    SocketTransportHarness harness;
};

TEST_F(SocketTransportLifecycleTest, StartCreatesBothListenersWithTheirSettingsAndReportsAvailableOnce) {
    ASSERT_TRUE(startAndSettle());
    harness.start();  // a second start does nothing
    EXPECT_EQ(harness.platform->monitorCount(), 1u);
    EXPECT_EQ(logs.countExact(kInfo, net(), "SocketTransport: Start network monitoring"), 1u);
    const auto params = harness.platform->requestedParameters();
    // An assertion that ends the test, because the next lines index the vector. Exactly two
    // requests also shows that the second start() asked for no further listener.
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
    // Compares the complete list, so a second "available", whether from the slide listener or from
    // the repeated start(), would fail here.
    EXPECT_EQ(states(), std::vector<TransportState>{TransportState::available()})
        << "the slide listener reports nothing";
    EXPECT_EQ(harness.delegate->lastAddress(kData), (SocketAddress{"127.0.0.1", *listener(true)->port()}));
    EXPECT_TRUE(
        logs.hasExact(kInfo, net(),
                      "SocketTransport: Listener for category { ConnectionCategory: Data } is ready at 127.0.0.1:" +
                          std::to_string(*listener(true)->port())));
}

// The transport is not started here. stop() still runs through to its last log line, but there is
// no listener, address or connection to withdraw, so the delegate hears nothing.
TEST_F(SocketTransportLifecycleTest, StopOnAStoppedTransportLogsBothLinesAndReportsNothing) {
    harness.stop();
    EXPECT_TRUE(logs.hasExact(kInfo, net(), "SocketTransport: Stopping socket service"));
    EXPECT_TRUE(logs.hasExact(kInfo, net(), "SocketTransport: Socket service stopped"));
    EXPECT_TRUE(states().empty());
    EXPECT_TRUE(harness.delegate->addressUpdates().empty());
}

TEST_F(SocketTransportLifecycleTest, StopClosesEverythingAndLateEventsDoNothing) {
    ASSERT_TRUE(startAndSettle());
    auto data = std::make_shared<FakeConnection>();
    ASSERT_TRUE(listener(true)->accept(data));
    ASSERT_TRUE(harness.waitForConnectionCount(kData, 1));
    // The monitor and the listener are fetched before stop() so that their state can still be
    // inspected afterwards, when the transport has let go of them.
    auto monitor = harness.platform->monitor();
    auto dataListener = listener(true);
    // Cleared after the connection is registered, so that what the delegate holds below comes from
    // stop() alone: one disconnect and no state.
    harness.delegate->clear();
    harness.stop();
    EXPECT_TRUE(monitor->isCancelled());
    EXPECT_TRUE(dataListener->isCancelled());
    EXPECT_FALSE(dataListener->hasHandlers()) << "handlers go before the cancel, so no callback follows";
    EXPECT_GE(data->cancelCount(), 1);
    // The disconnect is reported although this phone sent no connect request; being a registered
    // data connection is enough.
    EXPECT_EQ(harness.delegate->disconnects().size(), 1u);
    EXPECT_TRUE(states().empty()) << "stop reports no state";
    // A state already on its way when the listener was stopped does nothing; an
    // accept that follows it on the same way is cancelled, so the state was handled.
    dataListener->emitStateThroughLastHandler(PlatformListenerState::failed("late"));
    auto late = std::make_shared<FakeConnection>();
    // The listener has no handlers installed any more, so a plain accept() would not reach the
    // transport. This goes through the handler it had last, which imitates a callback the platform
    // had already begun when stop() removed it.
    ASSERT_TRUE(dataListener->acceptThroughLastHandler(late));
    ASSERT_TRUE(waitUntil([&] { return late->cancelCount() == 1; }));
    EXPECT_TRUE(states().empty());
}

TEST_F(SocketTransportLifecycleTest, DataListenerCreationFailureReportsOtherAndTheSlideListenerIsStillCreated) {
    // Must be set before start(), which creates the listeners. The data listener is requested
    // first, so a budget of one failure hits it and leaves the slide listener's creation
    // untouched.
    harness.platform->failNextListenerCreations(1, "Address already in use");
    harness.start();
    // The slide listener's address is the signal to wait for, as its readiness shows up in no
    // state. Since it is created after the data listener, the data failure has been met by then.
    ASSERT_TRUE(waitUntil([&] { return harness.delegate->lastAddress(kSlides).has_value(); }));
    ASSERT_FALSE(states().empty());
    EXPECT_EQ(states()[0].kind, TransportState::Kind::other);
    EXPECT_EQ(states()[0].errorText, "Address already in use");
    EXPECT_TRUE(logs.hasExact(
        kError, net(),
        "SocketTransport: Failed to create listener for { ConnectionCategory: Data }: Address already in use"));
    EXPECT_EQ(harness.platform->listeners().size(), 1u);
}

TEST_F(SocketTransportLifecycleTest, FailedListenerWithdrawsItsAddressReportsOtherAndIsRetried) {
    ASSERT_TRUE(startAndSettle());
    auto first = listener(true);
    // Clearing here makes the indexes below meaningful: updates[0] is the withdrawal caused by the
    // failure and states()[0] the failure itself, followed by the new listener's address and
    // "available".
    harness.delegate->clear();
    first->emitState(PlatformListenerState::failed("Network is down"));
    ASSERT_TRUE(waitUntil([&] { return listener(true) != first; })) << "no retry";
    ASSERT_TRUE(waitForAvailable());
    EXPECT_TRUE(logs.hasExact(
        kError, net(), "SocketTransport: Listener for category { ConnectionCategory: Data } failed: Network is down"));
    const auto updates = harness.delegate->addressUpdates();
    ASSERT_GE(updates.size(), 2u);
    EXPECT_EQ(updates[0].category, kData);
    EXPECT_FALSE(updates[0].address);
    EXPECT_EQ(states()[0].kind, TransportState::Kind::other);
    // Two listeners from the start plus one replacement for the data category make three; four
    // would mean that the slide listener had been recreated as well.
    EXPECT_EQ(harness.platform->listeners().size(), 3u) << "only the failed category gets a new listener";
}

TEST_F(SocketTransportLifecycleTest, StateOfAReplacedListenerIsIgnored) {
    ASSERT_TRUE(startAndSettle());
    auto first = listener(true);
    first->emitState(PlatformListenerState::failed("Network is down"));
    ASSERT_TRUE(waitUntil([&] { return listener(true) != first; }));
    ASSERT_TRUE(waitForAvailable());
    auto second = listener(true);
    // Taken once the replacement is up, so the comparison below shows whether the stale failure
    // led to yet another creation.
    const auto creations = harness.platform->listenerCreationCount();
    harness.delegate->clear();
    // A failure report of the old listener that was already on its way.
    first->emitStateThroughLastHandler(PlatformListenerState::failed("stale"));
    // Both kinds are tried because a current listener reacts differently to each: a failure
    // reports "other" and leads to a retry, a cancellation reports "powered off" without one. From
    // a replaced listener both must be dropped, which gives the two debug lines counted at the
    // end.
    first->emitStateThroughLastHandler(PlatformListenerState::cancelled());
    // An accept behind them on the same way is cancelled once both were handled.
    auto late = std::make_shared<FakeConnection>();
    ASSERT_TRUE(first->acceptThroughLastHandler(late));
    ASSERT_TRUE(waitUntil([&] { return late->cancelCount() == 1; }));
    EXPECT_TRUE(states().empty());
    EXPECT_TRUE(harness.delegate->addressUpdates().empty());
    EXPECT_FALSE(second->isCancelled());
    EXPECT_EQ(harness.platform->listenerCreationCount(), creations);
    EXPECT_TRUE(logs.withPrefix(kError, net(),
                                "SocketTransport: Listener for category { ConnectionCategory: Data } failed: stale")
                    .empty());
    EXPECT_EQ(
        logs.countExact(kDebug, net(),
                        "SocketTransport: Ignoring state of a replaced listener for { ConnectionCategory: Data }"),
        2u);
}

TEST_F(SocketTransportLifecycleTest, SlideListenerFailureReportsOtherAndItsReadinessReportsNothing) {
    ASSERT_TRUE(startAndSettle());
    auto slides = listener(false);
    harness.delegate->clear();
    slides->emitState(PlatformListenerState::failed("boom"));
    // Waiting for a different listener is not enough, since it exists before it is ready. The
    // address was cleared above, so a value here belongs to the replacement.
    ASSERT_TRUE(waitUntil([&] { return listener(false) != slides && harness.delegate->lastAddress(kSlides); }));
    settle();  // the new listener's readiness has been handled to its end
    // Exactly one state: the failure. If the slide listener's recovery were reported as
    // "available", there would be two.
    ASSERT_EQ(states().size(), 1u);
    EXPECT_EQ(states()[0].kind, TransportState::Kind::other);
}

TEST_F(SocketTransportLifecycleTest, ReadyWithoutPortDropsTheListenerReportsPoweredOffAndRetries) {
    // Set before start(), so the path is known to be usable throughout. The "powered off" expected
    // below then comes from the missing port and not from a lost path.
    harness.platform->setInitialPath(test::satisfiedPath());
    ASSERT_TRUE(startAndSettle());
    auto data = listener(true);
    // The listener was already ready once. Its port is taken away and "ready" is sent again, so
    // the transport handles a ready report for which it finds no port.
    data->setPort(std::nullopt);
    harness.delegate->clear();
    data->emitState(PlatformListenerState::ready());
    ASSERT_TRUE(waitUntil([&] { return listener(true) != data; }));
    EXPECT_TRUE(logs.hasExact(
        kWarning, net(), "SocketTransport: Failed to get listener port for { ConnectionCategory: Data }; retrying"));
    EXPECT_EQ(states()[0], TransportState::poweredOff());
}

// The listener retry waits on a manual clock: a retry the transport schedules
// shows as a sleep asked for, however long the real delay.
struct ManualRetryClock {
    std::shared_ptr<test::ManualClock> clock = std::make_shared<test::ManualClock>();
};

// The clock sits in a base class because bases are constructed in the order listed, and before
// members: it must exist when its pointer goes into the options handed to the second base. As a
// plain member it would be used before its construction. Do not swap the two bases. The using
// declaration makes the name, private through the inheritance, reachable from the tests.
class SocketTransportRetryTest : private ManualRetryClock, public SocketTransportLifecycleTest {
protected:
    SocketTransportRetryTest() : SocketTransportLifecycleTest(withClock(fakeListeners(), clock)) {}
    static SocketTransportHarness::Options withClock(SocketTransportHarness::Options o,
                                                     std::shared_ptr<test::ManualClock> clock) {
        // The lambda holds its own shared_ptr, so the clock lives as long as the transport can
        // call it. No test here releases a sleep, so a retry stays pending once asked for and no
        // replacement listener appears on its own.
        o.timing.sleep = [clock](std::chrono::nanoseconds d) { return clock->sleep(d); };
        return o;
    }
    using ManualRetryClock::clock;
};

TEST_F(SocketTransportRetryTest, CancelledDataListenerWithdrawsItsAddressAndReportsPoweredOffWithoutRetry) {
    ASSERT_TRUE(startAndSettle());
    auto data = listener(true);
    harness.delegate->clear();
    data->emitState(PlatformListenerState::cancelled());
    ASSERT_TRUE(waitUntil([&] { return harness.delegate->lastState() == TransportState::poweredOff(); }));
    EXPECT_TRUE(logs.hasExact(kWarning, net(),
                              "SocketTransport: Listener for category { ConnectionCategory: Data } was cancelled"));
    EXPECT_FALSE(harness.delegate->lastAddress(kData));
    settle();
    // Zero is meaningful because settle() has let the cancellation be handled to its end. The
    // slide listener's failure below is the counter-check: it shows that a retry does reach this
    // clock, so the zero is not due to a clock nobody uses.
    EXPECT_EQ(clock->sleepCount(), 0u) << "a cancelled listener is not retried";
    EXPECT_EQ(listener(true), data);
    // A failed listener is: its retry is the first wait asked for.
    listener(false)->emitState(PlatformListenerState::failed("boom"));
    ASSERT_TRUE(waitUntil([&] { return clock->sleepCount() == 1; }));
    // The expected delay is read from fresh options. fakeListeners() leaves that field at its
    // default, so the test follows the default if it changes.
    EXPECT_EQ(clock->requestedSleeps()[0], fakeListeners().timing.listenerRetryDelay);
}

TEST_F(SocketTransportLifecycleTest, PathLossAndRecovery) {
    ASSERT_TRUE(startAndSettle());
    auto conn = std::make_shared<FakeConnection>();
    ASSERT_TRUE(listener(true)->accept(conn));
    ASSERT_TRUE(harness.waitForConnectionCount(kData, 1));
    auto oldData = listener(true);
    // Cleared once the phone is registered, so the single disconnect, the emptied interface list
    // and the withdrawn address below are effects of losing the path.
    harness.delegate->clear();
    harness.platform->monitor()->deliver(test::unsatisfiedPath());
    ASSERT_TRUE(waitUntil([&] { return harness.delegate->lastState() == TransportState::poweredOff(); }));
    EXPECT_TRUE(oldData->isCancelled());
    EXPECT_GE(conn->cancelCount(), 1);
    EXPECT_EQ(harness.delegate->disconnects().size(), 1u);
    EXPECT_TRUE(logs.hasExact(kInfo, net(), "SocketTransport: Network path changed; status=unsatisfied"));
    EXPECT_TRUE(logs.hasExact(kWarning, net(),
                              "SocketTransport: Network path unsatisfied; stopping listeners until the path recovers"));
    // Options emptied and reported; addresses withdrawn.
    ASSERT_FALSE(harness.delegate->interfaceUpdates().empty());
    EXPECT_TRUE(harness.delegate->interfaceUpdates().back().options.empty());
    EXPECT_FALSE(harness.delegate->lastAddress(kData));

    harness.platform->monitor()->deliver(test::satisfiedPath());
    ASSERT_TRUE(waitForAvailable());
    EXPECT_NE(listener(true), oldData);
    // Two listeners from the start and two after the recovery: losing the path stops both
    // categories, so both are created anew, unlike a single listener's failure, which replaces
    // one.
    EXPECT_EQ(harness.platform->listeners().size(), 4u);
}

TEST_F(SocketTransportLifecycleTest, UnchangedUsablePathStartsOnlyMissingListenersAndReportsNoState) {
    ASSERT_TRUE(startAndSettle());
    harness.delegate->clear();
    harness.platform->monitor()->deliver(test::satisfiedPath());
    // The start has already logged this line once for the initial path, so the second occurrence
    // belongs to the path delivered here. The line does not mark the end of the handling, hence
    // the settle() that follows.
    ASSERT_TRUE(waitUntil(
        [&] { return logs.countExact(kInfo, net(), "SocketTransport: Network path changed; status=satisfied") == 2; }));
    settle();  // the path's handling has run to its end
    EXPECT_EQ(harness.platform->listeners().size(), 2u);
    EXPECT_TRUE(states().empty());
    EXPECT_TRUE(harness.delegate->interfaceUpdates().empty()) << "same list, no report";
}

TEST_F(SocketTransportLifecycleTest, TheMonitorsNewerPathIsUsed) {
    ASSERT_TRUE(startAndSettle());
    // The handler is given an unsatisfied path while the monitor itself still holds the satisfied
    // one. The transport must go by the monitor, so the second log line reads "satisfied" and
    // "unsatisfied" does not appear.
    harness.platform->monitor()->deliverStale(test::unsatisfiedPath());
    ASSERT_TRUE(waitUntil(
        [&] { return logs.countExact(kInfo, net(), "SocketTransport: Network path changed; status=satisfied") == 2; }));
    EXPECT_EQ(logs.countExact(kInfo, net(), "SocketTransport: Network path changed; status=unsatisfied"), 0u);
}

TEST_F(SocketTransportLifecycleTest, AcceptWithoutDelegateCancelsTheConnection) {
    SocketTransportHarness::Options o = fakeListeners();
    o.setDelegate = false;
    // A harness of its own, because the delegate is left out through the options. The fixture's
    // harness stays unstarted; its log capture is the one that sees the lines of this one.
    SocketTransportHarness bare(o);
    bare.start();
    // The listener exists before its handlers are set: the connection is handed over once they are.
    auto conn = std::make_shared<FakeConnection>();
    // accept() returns false while the handlers are missing, so the offer is repeated until it
    // succeeds. The wait ends at the first success, so the connection is handed over once.
    ASSERT_TRUE(waitUntil([&] {
        const auto listener = bare.platform->latestListener(true);
        return listener && listener->accept(conn);
    }));
    ASSERT_TRUE(waitUntil([&] { return conn->cancelCount() == 1; }));
    EXPECT_TRUE(logs.hasExact(
        kError, net(),
        "SocketTransport: Failed to accept connection for { ConnectionCategory: Data }: No delegate set"));
    EXPECT_FALSE(conn->isStarted());
}

// At the limit a new connection takes the place of the oldest one not yet
// accepted; it is refused only when every place holds an accepted phone.
TEST_F(SocketTransportLifecycleTest, AtTheLimitTheOldestConnectionNotYetAcceptedMakesRoom) {
    ASSERT_TRUE(startAndSettle());
    constexpr auto kLimit = SocketTransport::kMaxOpenConnectionsPerCategory;
    std::vector<std::shared_ptr<FakeConnection>> conns;
    for (std::size_t i = 0; i < kLimit; ++i) {
        conns.push_back(std::make_shared<FakeConnection>());
        // The first two are phones that get answered; they are never given up.
        if (i < 2) conns.back()->pushFrame(Message{1, MessageType::connect, Uuid::random().data()}.encode());
        ASSERT_TRUE(listener(true)->accept(conns.back()));
    }
    // Both waits are needed before the newcomer arrives. Until the first two phones are accepted
    // they are themselves the oldest connections without acceptance, and one of them would be
    // given up in place of conns[2].
    ASSERT_TRUE(harness.waitForConnectionCount(kData, kLimit));
    ASSERT_TRUE(harness.delegate->waitForAcceptedCount(2));
    auto newcomer = std::make_shared<FakeConnection>("10.0.0.9:4000");
    ASSERT_TRUE(listener(true)->accept(newcomer));
    ASSERT_TRUE(waitUntil([&] { return conns[2]->cancelCount() == 1; })) << "the oldest silent peer goes";
    ASSERT_TRUE(waitUntil([&] { return newcomer->isStarted(); }));
    EXPECT_EQ(harness.run(harness.transport->connectionCount(kData)), kLimit);
    EXPECT_EQ(conns[0]->cancelCount(), 0);
    EXPECT_EQ(conns[1]->cancelCount(), 0);
    EXPECT_EQ(logs.withPrefix(kWarning, net(),
                              "SocketTransport: Closing the oldest connection not yet accepted to make room; id=")
                  .size(),
              1u);
    // The other category has its own places.
    auto slide = std::make_shared<FakeConnection>();
    ASSERT_TRUE(listener(false)->accept(slide));
    ASSERT_TRUE(harness.waitForConnectionCount(kSlides, 1));

    // Every place an accepted phone: the next connection is refused.
    for (std::size_t i = 3; i < kLimit; ++i)
        conns[i]->pushFrame(Message{1, MessageType::connect, Uuid::random().data()}.encode());
    // This fills the last place: 2 phones from the start, conns[3] to conns[63], which are 61, and
    // the newcomer make 64. conns[2] is left out because it was closed to make room.
    newcomer->pushFrame(Message{1, MessageType::connect, Uuid::random().data()}.encode());
    ASSERT_TRUE(harness.delegate->waitForAcceptedCount(kLimit));
    auto refused = std::make_shared<FakeConnection>("10.0.0.10:4001");
    ASSERT_TRUE(listener(true)->accept(refused));
    ASSERT_TRUE(waitUntil([&] { return refused->cancelCount() == 1; }));
    EXPECT_FALSE(refused->isStarted());
    EXPECT_TRUE(logs.hasExact(kWarning, net(),
                              "SocketTransport: Refusing connection for { ConnectionCategory: Data }: all 64 places "
                              "hold accepted phones or requests awaiting an answer; endpoint=10.0.0.10:4001"));
    EXPECT_EQ(harness.run(harness.transport->connectionCount(kData)), kLimit);
}

// A connection handed over while stop() waits, or after it, is cancelled and
// never registered: stop() leaves no connection behind.
TEST_F(SocketTransportLifecycleTest, ConnectionHandedOverDuringOrAfterStopIsCancelled) {
    ASSERT_TRUE(startAndSettle());
    auto phone = std::make_shared<FakeConnection>();
    ASSERT_TRUE(listener(true)->accept(phone));
    ASSERT_TRUE(harness.waitForConnectionCount(kData, 1));
    auto gate = std::make_shared<Gate>();
    harness.delegate->setOnDisconnect([gate](const ConnectionId&) { return gate->pass(); });
    auto dataListener = listener(true);
    // Spawned with a future so that the test thread stays free while stop() is suspended in the
    // disconnect report; it has to hand over a connection and open the gate in the meantime.
    auto stopping = asio::co_spawn(harness.runtime.executor(), harness.transport->stop(), asio::use_future);
    ASSERT_TRUE(waitUntil([&] { return gate->entered.load(); })) << "stop never reported the phone";

    // An accept that was on its way while stop() waits in its removals.
    auto during = std::make_shared<FakeConnection>("10.0.0.9:4000");
    ASSERT_TRUE(dataListener->acceptThroughLastHandler(during));
    // This cancellation happens with the gate still closed. The suspended stop() does not block
    // the strand, so accepts are handled in the middle of it and have to be turned away there.
    ASSERT_TRUE(waitUntil([&] { return during->cancelCount() == 1; }));
    gate->open();
    // A bounded wait, so a stop() that hangs fails the test here before get() could block on it.
    // get() then rethrows an exception if the coroutine ended with one.
    ASSERT_EQ(stopping.wait_for(test::kWaitTimeout), std::future_status::ready);
    stopping.get();

    auto after = std::make_shared<FakeConnection>("10.0.0.9:4001");
    ASSERT_TRUE(dataListener->acceptThroughLastHandler(after));
    ASSERT_TRUE(waitUntil([&] { return after->cancelCount() == 1; }));
    EXPECT_FALSE(during->isStarted());
    EXPECT_FALSE(after->isStarted());
    EXPECT_EQ(harness.run(harness.transport->connectionCount(kData)), 0u);
    EXPECT_EQ(
        logs.countExact(kDebug, net(),
                        "SocketTransport: Cancelling connection from a stopped listener for { ConnectionCategory: "
                        "Data }"),
        2u);
}

// After the path was lost, a connection its old listener still hands over is
// cancelled; so is one from a listener that a retry replaced.
TEST_F(SocketTransportLifecycleTest, ConnectionFromAStoppedOrReplacedListenerIsCancelled) {
    ASSERT_TRUE(startAndSettle());
    auto failed = listener(true);
    failed->emitState(PlatformListenerState::failed("Network is down"));
    ASSERT_TRUE(waitUntil([&] { return listener(true) != failed; }));
    ASSERT_TRUE(waitForAvailable());
    auto fromReplaced = std::make_shared<FakeConnection>();
    ASSERT_TRUE(failed->acceptThroughLastHandler(fromReplaced));
    ASSERT_TRUE(waitUntil([&] { return fromReplaced->cancelCount() == 1; }));

    // The replacement, fetched while the path is still usable. Losing the path stops it, so the
    // second half covers a stopped listener where the first half covered a replaced one.
    auto current = listener(true);
    harness.platform->monitor()->deliver(test::unsatisfiedPath());
    ASSERT_TRUE(waitUntil([&] { return harness.delegate->lastState() == TransportState::poweredOff(); }));
    auto afterLoss = std::make_shared<FakeConnection>();
    ASSERT_TRUE(current->acceptThroughLastHandler(afterLoss));
    ASSERT_TRUE(waitUntil([&] { return afterLoss->cancelCount() == 1; }));
    EXPECT_FALSE(fromReplaced->isStarted());
    EXPECT_FALSE(afterLoss->isStarted());
    EXPECT_EQ(harness.run(harness.transport->connectionCount(kData)), 0u);
}

// start() and stop() run one at a time: a start() that arrives while stop()
// waits for its delegate runs after it, so the service ends up listening.
TEST_F(SocketTransportLifecycleTest, StartDuringASuspendedStopEndsWithListenersUp) {
    ASSERT_TRUE(startAndSettle());
    auto gate = std::make_shared<Gate>();
    // stop() first withdraws the interface list; hold it there.
    harness.delegate->setOnInterfaces([gate](const NetworkInterfaceSelectionState& state) -> asio::awaitable<void> {
        // Only an empty list, the withdrawal, may take the gate's single wait. A report with
        // options, such as one from a start, passes straight through.
        if (state.options.empty()) co_await gate->pass();
    });
    auto stopping = asio::co_spawn(harness.runtime.executor(), harness.transport->stop(), asio::use_future);
    ASSERT_TRUE(waitUntil([&] { return gate->entered.load(); }));
    auto starting = asio::co_spawn(harness.runtime.executor(), harness.transport->start(), asio::use_future);
    // The start has reached the transport: it either ran or waits for the stop.
    ASSERT_TRUE(waitUntil([&] {
        // Two lines would mean that the new start() has run, as startAndSettle() logged the first.
        // Accepting either sign keeps the wait from depending on the order; the checks at the end
        // decide whether the order was right.
        return logs.countExact(kInfo, net(), "SocketTransport: Start network monitoring") == 2 ||
               logs.hasExact(kDebug, net(), "SocketTransport: Waiting for the start or stop in progress");
    }));
    gate->open();
    ASSERT_EQ(stopping.wait_for(test::kWaitTimeout), std::future_status::ready);
    ASSERT_EQ(starting.wait_for(test::kWaitTimeout), std::future_status::ready);
    stopping.get();
    starting.get();

    EXPECT_TRUE(waitUntil([&] { return harness.run(harness.transport->listenerPort(kData)).has_value(); }));
    EXPECT_TRUE(waitUntil([&] { return harness.run(harness.transport->listenerPort(kSlides)).has_value(); }));
    // One monitor per effective start. The current one must not be cancelled, which would be the
    // case if the stop had finished after the start and taken its monitor down.
    ASSERT_EQ(harness.platform->monitorCount(), 2u);
    EXPECT_FALSE(harness.platform->monitor()->isCancelled());
    EXPECT_FALSE(listener(true)->isCancelled());
    // The stop's last line comes before the start's.
    const auto texts = logs.texts();
    const auto stopped = std::find(texts.begin(), texts.end(), "SocketTransport: Socket service stopped");
    const auto started = std::find(texts.rbegin(), texts.rend(), "SocketTransport: Start network monitoring");
    ASSERT_NE(stopped, texts.end());
    // Turns the reverse iterator into a forward index. With 10 lines and the last start at index
    // 7, started is 2 steps after rbegin(), rend() - started is 8, and minus 1 gives 7. If no
    // start line were found the result would be -1 and the comparison would fail.
    EXPECT_LT(stopped - texts.begin(), texts.rend() - started - 1);
}

// A slide socket bound to a data connection that is not ready gets nothing
// and stays; once the data connection is ready, the next image reaches it.
TEST_F(SocketTransportLifecycleTest, SlideImagesWaitForTheBoundDataConnectionToBeReady) {
    ASSERT_TRUE(startAndSettle());
    auto data = std::make_shared<FakeConnection>();
    ASSERT_TRUE(listener(true)->accept(data));
    data->pushFrame(Message{1, MessageType::connect, Uuid::random().data()}.encode());
    ASSERT_TRUE(harness.delegate->waitForAcceptedCount(1));
    // The delegate's acceptance and the sending of the answer are separate steps, so the answer is
    // waited for on its own before it is read.
    ASSERT_TRUE(waitUntil([&] { return !data->sentPayloads().empty(); }));
    const auto answer = Message::decode(data->sentPayloads()[0]);
    ASSERT_TRUE(answer && answer->payload && answer->payload->size() == 17);
    // The 17 bytes are one status byte followed by the 16-byte token. The slide socket sends back
    // the token without the status byte to bind itself to this data connection.
    const Bytes token(answer->payload->begin() + 1, answer->payload->end());

    auto slide = std::make_shared<FakeConnection>();
    ASSERT_TRUE(listener(false)->accept(slide));
    slide->pushFrame(Message{1, MessageType::connect, token}.encode());
    ASSERT_TRUE(waitUntil([&] { return slide->sentPayloads().size() == 1; }));
    EXPECT_EQ(Message::decode(slide->sentPayloads()[0])->payload, Bytes{0x01});

    data->setState(PlatformConnectionState::preparing());
    Message first{5, MessageType::slideImage, test::slideImagePayload(1, 10)};
    harness.run(harness.transport->send(std::move(first)));
    // run() returns after the send has finished, so the count can be checked at once. The one
    // payload is still the bind answer.
    EXPECT_EQ(slide->sentPayloads().size(), 1u);
    EXPECT_TRUE(logs.hasExact(kDebug, net(),
                              "SocketTransport: Data connection is not ready for slide traffic; dataConnectionId=" +
                                  std::to_string(*harness.delegate->acceptedConnections().begin())));
    EXPECT_EQ(harness.run(harness.transport->connectionCount(kSlides)), 1u);

    data->setState(PlatformConnectionState::ready());
    Message second{6, MessageType::slideImage, test::slideImagePayload(2, 10)};
    harness.run(harness.transport->send(std::move(second)));
    ASSERT_EQ(slide->sentPayloads().size(), 2u);
    // Sequence number 6, not 5: the image sent while the data connection was preparing was
    // dropped, not kept for later.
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
    // The middle phone fails, so with phones served in the order they connected there is one
    // before it and one after it; the latter shows that the failure does not end the loop.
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
    // Gives a second disconnect report time to arrive. The failed send and the closing of the
    // connection could each lead to a removal, and the delegate must still hear of it once.
    settle();
    EXPECT_EQ(harness.delegate->disconnects().size(), 1u);
}

}  // namespace
}  // namespace vt
