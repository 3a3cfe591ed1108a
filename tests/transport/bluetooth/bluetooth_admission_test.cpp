// Which centrals the Bluetooth transport lets in and for how long it waits: a
// connect request held past its limit is given up and its late answer binds
// nothing; centrals refused or not accepted in time are disconnected; a phone
// that comes back while a message is under way starts with the next one.
#include <gtest/gtest.h>

#include <ostream>

#include "support/bluetooth_transport_harness.h"
#include "support/log_capture.h"
#include "transport/bluetooth/bluetooth_identifiers.h"

namespace vt {
namespace {

namespace ids = bluetooth_ids;
using namespace std::chrono_literals;
using test::BluetoothTransportHarness;
using test::RecordingBluetoothDelegate;
using test::waitUntil;

const auto& channel() { return LogChannel::bluetooth(); }

class BluetoothAdmissionTest : public ::testing::Test {
protected:
    void SetUp() override { h.startAndPowerOn(); }

    // Waits until `count` deadlines have been started in all, so that moving the clock on reaches them.
    bool waitForDeadlines(std::size_t count) {
        return waitUntil([&] { return h.clock->sleepCount() >= count; });
    }
    bool waitForDisconnectRequests(std::size_t count) {
        return waitUntil([&] { return h.peripheral->disconnectRequests().size() >= count; });
    }
    std::shared_ptr<const AttRequest> connectRequest(const std::shared_ptr<const Central>& central, bool legacy) {
        return legacy ? h.peripheral->write(central, ids::legacyWrite(), std::string_view("cr_1_Phone"))
                      : h.peripheral->write(central, ids::write(), test::connectRequestBytes(Uuid::random(), "Phone"));
    }

    test::LogCapture logs;
    BluetoothTransportHarness h;
};

struct GiveUpCase {
    const char* name;
    bool legacy;
    bool lateAnswer;  // the answer that comes after giving up
};
void PrintTo(const GiveUpCase& c, std::ostream* os) { *os << c.name; }

class BluetoothGiveUpTest : public BluetoothAdmissionTest, public ::testing::WithParamInterface<GiveUpCase> {};

TEST_P(BluetoothGiveUpTest, HeldConnectRequestIsGivenUpAndItsLateAnswerBindsNothing) {
    const auto& c = GetParam();
    h.delegate->setConnectPolicy(RecordingBluetoothDelegate::ConnectPolicy::ignore);
    auto central = h.peripheral->makeCentral();
    h.peripheral->subscribe(central, ids::notify());
    auto request = connectRequest(central, c.legacy);
    ASSERT_TRUE(h.delegate->waitForReceivedCount(1));
    ASSERT_TRUE(waitForDeadlines(2));  // the give-up and the admission deadline
    h.clock->elapse(4499ms);
    h.clock->elapse(1ms);
    ASSERT_TRUE(h.peripheral->waitForAnswer(*request));
    EXPECT_EQ(h.peripheral->answers(*request), std::vector<AttResult>{AttResult::applicationError});
    // For the connection manager the request's source has ended, with the request and its kind.
    ASSERT_TRUE(h.delegate->waitForDisconnectCount(1));
    const auto ended = h.delegate->disconnects()[0];
    EXPECT_EQ(ended, ConnectionId::bluetooth(central->identifier));
    EXPECT_EQ(ended.request(), h.delegate->received()[0].source.request());
    EXPECT_EQ(ended.isLegacy(), c.legacy);

    h.run(h.transport->respondToConnectRequest(c.lateAnswer, h.delegate->received()[0].source.request()));
    EXPECT_TRUE(logs.hasExact(AppLogLevel::information, channel(),
                              std::string("BluetoothTransport: Ignoring connect answer after giving up; allowed=") +
                                  (c.lateAnswer ? "true" : "false") + "; central=" + central->identifier.uuidString()));
    EXPECT_TRUE(h.run(h.transport->acceptedCentralIds()).empty());
    EXPECT_EQ(h.peripheral->answerViolations(), 0u);
    h.send(Message{1, MessageType::connectionData, toBytes("addresses")});
    EXPECT_EQ(h.run(h.transport->sendQueueCount()), 0u);
    EXPECT_TRUE(h.peripheral->updates().empty());

    // Its next request is served as any other.
    h.delegate->setConnectPolicy(RecordingBluetoothDelegate::ConnectPolicy::accept);
    auto retry = connectRequest(central, c.legacy);
    ASSERT_TRUE(h.peripheral->waitForAnswer(*retry));
    EXPECT_EQ(h.peripheral->answer(*retry), AttResult::success);
    EXPECT_EQ(h.run(h.transport->acceptedCentralIds()), std::vector<Uuid>{central->identifier});
}

INSTANTIATE_TEST_SUITE_P(Requests, BluetoothGiveUpTest,
                         ::testing::Values(GiveUpCase{"currentYesAfterGivingUp", false, true},
                                           GiveUpCase{"currentNoAfterGivingUp", false, false},
                                           GiveUpCase{"legacyYesAfterGivingUp", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BluetoothAdmissionTest, AnswerInTimeIsGivenAndTheLimitThenChangesNothing) {
    h.delegate->setConnectPolicy(RecordingBluetoothDelegate::ConnectPolicy::ignore);
    auto central = h.peripheral->makeCentral();
    auto request = connectRequest(central, false);
    ASSERT_TRUE(h.delegate->waitForReceivedCount(1));
    ASSERT_TRUE(waitForDeadlines(2));  // the give-up and the admission deadline
    h.clock->elapse(4s);
    h.run(h.transport->respondToConnectRequest(true, h.delegate->received()[0].source.request()));
    h.clock->elapse(1s);
    // A second phone's request, given up, shows the first one's deadline has passed too.
    auto other = h.peripheral->makeCentral();
    auto otherRequest = connectRequest(other, false);
    ASSERT_TRUE(waitForDeadlines(4));
    h.clock->elapse(5s);
    ASSERT_TRUE(h.peripheral->waitForAnswer(*otherRequest));
    EXPECT_EQ(h.peripheral->answers(*request), std::vector<AttResult>{AttResult::success});
    EXPECT_EQ(h.run(h.transport->acceptedCentralIds()), std::vector<Uuid>{central->identifier});
    EXPECT_EQ(h.delegate->disconnects().size(), 1u);
}

TEST_F(BluetoothAdmissionTest, CentralsNotAcceptedInTimeOrRefusedAreDisconnected) {
    auto accepted = h.peripheral->makeCentral();
    auto silent = h.peripheral->makeCentral();
    auto askedLate = h.peripheral->makeCentral();
    for (const auto& c : {accepted, silent, askedLate}) h.peripheral->connect(c);
    ASSERT_TRUE(waitForDeadlines(3));
    h.clock->elapse(5s);
    ASSERT_TRUE(h.peripheral->waitForAnswer(*connectRequest(accepted, false)));
    h.clock->elapse(5s);
    // A connect request starts the central's time afresh; this one is never decided.
    h.delegate->setConnectPolicy(RecordingBluetoothDelegate::ConnectPolicy::ignore);
    connectRequest(askedLate, false);
    ASSERT_TRUE(h.delegate->waitForReceivedCount(2));
    ASSERT_TRUE(waitForDeadlines(7));  // three at the connects, two for each request
    h.clock->elapse(5s);
    ASSERT_TRUE(waitForDisconnectRequests(1));
    EXPECT_EQ(h.peripheral->disconnectRequests(), std::vector<Uuid>{silent->identifier});
    h.clock->elapse(10s);
    ASSERT_TRUE(waitForDisconnectRequests(2));
    EXPECT_EQ(h.peripheral->disconnectRequests(), (std::vector<Uuid>{silent->identifier, askedLate->identifier}));
    EXPECT_TRUE(logs.hasExact(
        AppLogLevel::information, channel(),
        "BluetoothTransport: Disconnecting central; not accepted in time; central=" + silent->identifier.uuidString()));

    // A refusal goes over the air first; the link ends a moment later.
    h.delegate->setConnectPolicy(RecordingBluetoothDelegate::ConnectPolicy::refuse);
    auto refused = h.peripheral->makeCentral();
    auto request = connectRequest(refused, false);
    ASSERT_TRUE(h.peripheral->waitForAnswer(*request));
    EXPECT_EQ(h.peripheral->answer(*request), AttResult::writeNotPermitted);
    ASSERT_TRUE(waitUntil([&] { return h.clock->requestedSleeps().back() == 1s; }));
    h.clock->elapse(1s);
    ASSERT_TRUE(waitForDisconnectRequests(3));
    const auto disconnected = h.peripheral->disconnectRequests();
    EXPECT_EQ(disconnected.back(), refused->identifier);
    EXPECT_EQ(std::count(disconnected.begin(), disconnected.end(), accepted->identifier), 0);
}

TEST_F(BluetoothAdmissionTest, CentralThatLeavesIsNotDisconnectedLater) {
    auto gone = h.peripheral->makeCentral();
    auto stays = h.peripheral->makeCentral();
    h.peripheral->connect(gone);
    ASSERT_TRUE(waitForDeadlines(1));
    h.peripheral->disconnect(gone);
    h.settle();
    h.peripheral->connect(stays);
    ASSERT_TRUE(waitForDeadlines(2));
    h.clock->elapse(15s);
    ASSERT_TRUE(waitForDisconnectRequests(1));
    EXPECT_EQ(h.peripheral->disconnectRequests(), std::vector<Uuid>{stays->identifier});
}

// A wait can be over by the time it is asked for (here the clock moves on as
// each wait begins). The deadlines still do their work: a central that never
// asks is disconnected, and a connect request nobody answers is given up.
TEST_F(BluetoothAdmissionTest, DeadlinesWhoseWaitIsOverAtOnceStillDisconnectAndGiveUp) {
    // Held weakly: the clock keeps its hook.
    h.clock->setSleepHook([clock = std::weak_ptr(h.clock)](std::chrono::nanoseconds duration) {
        if (auto held = clock.lock()) held->elapse(duration);
    });
    auto silent = h.peripheral->makeCentral();
    h.peripheral->connect(silent);
    ASSERT_TRUE(waitForDisconnectRequests(1));
    EXPECT_EQ(h.peripheral->disconnectRequests(), std::vector<Uuid>{silent->identifier});

    h.delegate->setConnectPolicy(RecordingBluetoothDelegate::ConnectPolicy::ignore);
    auto asking = h.peripheral->makeCentral();
    h.peripheral->subscribe(asking, ids::notify());
    auto request = connectRequest(asking, false);
    ASSERT_TRUE(h.peripheral->waitForAnswer(*request));
    EXPECT_EQ(h.peripheral->answers(*request), std::vector<AttResult>{AttResult::applicationError});
}

TEST_F(BluetoothAdmissionTest, PhoneBackInTheMiddleOfAMessageStartsWithTheNext) {
    auto phone = h.acceptedCentral();
    const auto id = phone->identifier;
    h.peripheral->setTransmitCapacity(1);
    const Message underWay{1, MessageType::presentationNameChanged, Bytes(42, 0x11)};
    h.send(underWay);  // its first piece is out, the second refused
    ASSERT_EQ(h.peripheral->received(id, ids::notify()).size(), 1u);

    h.peripheral->unsubscribe(phone, ids::notify());
    h.peripheral->unsubscribe(phone, ids::legacyNotify());
    ASSERT_TRUE(h.delegate->waitForDisconnectCount(2));
    h.peripheral->subscribe(phone, ids::notify());
    ASSERT_TRUE(h.peripheral->waitForAnswer(
        *h.peripheral->write(phone, ids::write(), test::connectRequestBytes(Uuid::random(), "Back"))));
    h.peripheral->setTransmitCapacity(SIZE_MAX);
    h.peripheral->freeSpace();
    const Message next{2, MessageType::presentationNameChanged, toBytes("Next")};
    h.send(next);
    ASSERT_TRUE(waitUntil([&] { return h.peripheral->received(id, ids::notify()).size() >= 3; }));
    const auto pieces = h.peripheral->received(id, ids::notify());
    // The first piece from before it left, then the next message whole with its marker; no tail.
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[1], next.encode());
    EXPECT_EQ(toString(pieces[2]), "$EOM$");
}

}  // namespace
}  // namespace vt
