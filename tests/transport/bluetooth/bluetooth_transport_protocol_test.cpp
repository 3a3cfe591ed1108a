// The current protocol of the Bluetooth transport: whole-message writes and
// their answers, connect answers, and indications in 20-byte pieces ended by
// "$EOM$" to accepted centrals only.
#include <gtest/gtest.h>

#include <ostream>

#include "support/bluetooth_transport_harness.h"
#include "support/log_capture.h"
#include "transport/bluetooth/bluetooth_identifiers.h"

namespace vt {
namespace {

namespace ids = bluetooth_ids;
using test::BluetoothTransportHarness;
using test::RecordingBluetoothDelegate;
using test::waitUntil;

const auto& channel() { return LogChannel::bluetooth(); }

// Fills the bytes with 1, 8, 15 and so on, wrapping at 256: index 36 gives 253 and index 37 gives
// 4. Since 7 is odd, no value repeats within 256 bytes, so a lost, repeated or swapped piece
// changes the result.
Bytes pattern(std::size_t size) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return b;
}

class BluetoothProtocolTest : public ::testing::Test {
protected:
    // Every test in this file begins with the radio on and the service advertised, so the captured
    // log already holds the startup lines when a test body runs.
    void SetUp() override { h.startAndPowerOn(); }

    test::LogCapture logs;
    BluetoothTransportHarness h;
};

// One write and its expected fate. A set log prefix means that the write is dropped with that
// warning; a null one means that the message reaches the delegate.
struct WriteCase {
    const char* name;
    std::optional<Bytes> value;
    // Selects the write characteristic when true and the write-without-response one when false.
    // Only the first may be answered.
    bool onAnsweredCharacteristic;
    const char* logPrefix;  // the warning, or none when the write passes
    // Empty when the request must get no answer at all, which the test checks as an empty list of
    // answers.
    std::optional<AttResult> answer;
};
// GoogleTest uses this to show the case by name when it fails.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class BluetoothWriteTest : public BluetoothProtocolTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(BluetoothWriteTest, WriteIsAnsweredAndReportedOrDropped) {
    const auto& c = GetParam();
    // A connect request is answered only by the connection manager's decision, which never comes here.
    h.delegate->setConnectPolicy(RecordingBluetoothDelegate::ConnectPolicy::ignore);
    auto central = h.peripheral->makeCentral();
    const auto characteristic = c.onAnsweredCharacteristic ? ids::write() : ids::writeWithoutResponse();
    auto request = h.peripheral->write(central, characteristic, c.value);
    // Some cases expect no message or no answer, which gives nothing to wait for, so the test
    // settles first and then checks both presence and absence.
    h.settle();
    if (c.logPrefix) {
        // A missing value is logged as 0 bytes, so the first row expects "bytes=0" and the
        // two-byte rows "bytes=2".
        const auto length = c.value ? c.value->size() : 0;
        EXPECT_TRUE(logs.hasExact(
            AppLogLevel::warning, channel(),
            std::string(c.logPrefix) + std::to_string(length) + "; central=" + central->identifier.uuidString()))
            << logs.dump();
        EXPECT_TRUE(h.delegate->received().empty());
        // A bad write to the characteristic without a response is dropped with the warning only,
        // because there is nothing to respond to.
        EXPECT_EQ(logs.countExact(AppLogLevel::debug, channel(),
                                  "BluetoothTransport: Responding with requestNotSupported to invalid request"),
                  c.onAnsweredCharacteristic ? 1u : 0u);
    } else {
        ASSERT_TRUE(h.delegate->waitForReceivedCount(1));
        const auto received = h.delegate->received()[0];
        // Dereferencing is valid here because every row without a log prefix has a value that
        // decodes.
        EXPECT_EQ(received.message, *Message::decode(*c.value));
        EXPECT_EQ(received.source, ConnectionId::bluetooth(central->identifier));
        EXPECT_FALSE(received.source.isLegacy());
        // The request travels with every message, answered or not.
        EXPECT_EQ(received.source.request(), request);
    }
    // Comparing the whole list catches a second answer to the same request as well as a missing or
    // wrong one.
    EXPECT_EQ(h.peripheral->answers(*request), c.answer ? std::vector<AttResult>{*c.answer} : std::vector<AttResult>{});
    EXPECT_EQ(h.peripheral->answerViolations(), 0u);
}

// Covers writes too short for the 3-byte header, including those without any value.
constexpr const char* kShort = "BluetoothTransport: Ignoring invalid write request; missing/short data; bytes=";
// Covers writes that are long enough but do not decode, such as the three-byte rows whose type
// codes are 22 and 255.
constexpr const char* kUnparseable = "BluetoothTransport: Dropping unparseable message from write; bytes=";

// The first two bytes of a value are the sequence number and the third is the type: {0, 5, 10} is
// sequence 5, type 10, without payload, and {0, 6, 21, 0, 3} adds two payload bytes. The last row
// is a well-formed connect request on the answered characteristic that still expects no answer,
// because the test's delegate makes no decision.
INSTANTIATE_TEST_SUITE_P(
    Writes, BluetoothWriteTest,
    ::testing::Values(WriteCase{"noValueAnswered", std::nullopt, true, kShort, AttResult::requestNotSupported},
                      WriteCase{"twoBytesAnswered", Bytes{0, 1}, true, kShort, AttResult::requestNotSupported},
                      WriteCase{"twoBytesUnanswered", Bytes{0, 1}, false, kShort, std::nullopt},
                      WriteCase{"typeCode22Answered", Bytes{0, 1, 22}, true, kUnparseable,
                                AttResult::requestNotSupported},
                      WriteCase{"typeCode255Unanswered", Bytes{0, 1, 255}, false, kUnparseable, std::nullopt},
                      WriteCase{"commandAnswered", Bytes{0, 5, 10}, true, nullptr, AttResult::success},
                      WriteCase{"commandUnanswered", Bytes{0, 5, 10}, false, nullptr, std::nullopt},
                      WriteCase{"jumpWithPayloadAnswered", Bytes{0, 6, 21, 0, 3}, true, nullptr, AttResult::success},
                      WriteCase{"connectAnsweredOnlyByTheDecision", Bytes{0, 0, 1, 'x'}, true, nullptr, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// One bad request in a batch must not cost the others their handling.
TEST_F(BluetoothProtocolTest, UnknownCharacteristicIsLoggedAndLeftUnanswered) {
    auto central = h.peripheral->makeCentral();
    const auto stray = *Uuid::parse("12345678-1234-1234-1234-123456789ABC");
    // The stray request comes first, so a transport that gave up on the batch at the first problem
    // would never deliver the second one.
    auto requests =
        h.peripheral->writeAll({{central, stray, Bytes{0, 1, 10}}, {central, ids::write(), Bytes{0, 2, 10}}});
    ASSERT_TRUE(h.delegate->waitForReceivedCount(1));
    EXPECT_TRUE(logs.hasExact(
        AppLogLevel::warning, channel(),
        "BluetoothTransport: Received write for unknown characteristic uuid=12345678-1234-1234-1234-123456789ABC"));
    // The logged count is that of the batch as it arrived, with the unknown characteristic
    // included.
    EXPECT_TRUE(logs.hasExact(AppLogLevel::debug, channel(), "BluetoothTransport: Received write; requests=2"));
    EXPECT_TRUE(h.peripheral->answers(*requests[0]).empty());
    EXPECT_EQ(h.peripheral->answer(*requests[1]), AttResult::success);
    // Sequence 2 belongs to the second request, which shows that the stray one was not delivered
    // in its place.
    EXPECT_EQ(h.delegate->received()[0].message.sequenceNumber, 2);
}

// The legacy and answered flags together select one of four write characteristics, and accept sets
// the delegate's decision. An empty answer means that the request must stay unanswered even though
// a decision was made.
struct ConnectAnswerCase {
    const char* name;
    bool legacy;
    bool answered;
    bool accept;
    std::optional<AttResult> answer;
};
void PrintTo(const ConnectAnswerCase& c, std::ostream* os) { *os << c.name; }

class BluetoothConnectAnswerTest : public BluetoothProtocolTest,
                                   public ::testing::WithParamInterface<ConnectAnswerCase> {};

TEST_P(BluetoothConnectAnswerTest, DecisionIsAnsweredOnTheRequestAndRecorded) {
    const auto& c = GetParam();
    // The policy must be set before the write, since the delegate decides when the request reaches
    // it.
    h.delegate->setConnectPolicy(c.accept ? RecordingBluetoothDelegate::ConnectPolicy::accept
                                          : RecordingBluetoothDelegate::ConnectPolicy::refuse);
    auto central = h.peripheral->makeCentral();
    const auto characteristic = c.legacy ? (c.answered ? ids::legacyWrite() : ids::legacyWriteWithoutResponse())
                                         : (c.answered ? ids::write() : ids::writeWithoutResponse());
    // The two protocols encode a connect request differently: legacy uses plain text, the current
    // one a binary message.
    const auto value = c.legacy ? toBytes("cr_1_Phone") : test::connectRequestBytes(Uuid::random(), "Phone");
    auto request = h.peripheral->write(central, characteristic, value);
    const std::string allowed = c.accept ? "true" : "false";
    // The decision travels from the delegate back to the transport, so the test waits for the line
    // that logs it. The settling afterwards leaves time for an unwanted second answer.
    ASSERT_TRUE(waitUntil([&] {
        return logs.hasExact(AppLogLevel::information, channel(),
                             "BluetoothTransport: Responding to connect-request; allowed=" + allowed +
                                 "; central=" + central->identifier.uuidString());
    })) << logs.dump();
    h.settle();
    EXPECT_EQ(h.peripheral->answers(*request), c.answer ? std::vector<AttResult>{*c.answer} : std::vector<AttResult>{});
    EXPECT_EQ(h.peripheral->answerViolations(), 0u);
    // Deciding on a request from a characteristic without a response logs one error, because the
    // decision cannot be sent back to the phone.
    EXPECT_EQ(logs.countExact(AppLogLevel::error, channel(),
                              "BluetoothTransport: Failed to respond to connect-request; wrong characteristic uuid=" +
                                  characteristic.uuidString()),
              c.answered ? 0u : 1u);
    // The acceptance is recorded whatever the characteristic.
    EXPECT_EQ(h.run(h.transport->acceptedCentralIds()),
              c.accept ? std::vector<Uuid>{central->identifier} : std::vector<Uuid>{});
}

// The number in each name is the characteristic's position in the service, counted from 1: 3 and 4
// are the current write characteristics, 7 and 8 the legacy ones.
INSTANTIATE_TEST_SUITE_P(
    Answers, BluetoothConnectAnswerTest,
    ::testing::Values(ConnectAnswerCase{"acceptedOn3", false, true, true, AttResult::success},
                      ConnectAnswerCase{"refusedOn3", false, true, false, AttResult::writeNotPermitted},
                      ConnectAnswerCase{"acceptedOn4", false, false, true, std::nullopt},
                      ConnectAnswerCase{"acceptedOn7", true, true, true, AttResult::success},
                      ConnectAnswerCase{"refusedOn7", true, true, false, AttResult::writeNotPermitted},
                      ConnectAnswerCase{"acceptedOn8", true, false, true, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Two frames are cut up back to back. The 45-byte one goes out as 20 + 20 + 5, the 20-byte one as
// a single piece, and each is followed by its own 5-byte marker.
TEST_F(BluetoothProtocolTest, FrameGoesOutInTwentyBytePiecesThenTheMarker) {
    auto central = h.acceptedCentral();
    const auto id = central->identifier;
    // 3 header bytes + 42 payload bytes = 45.
    const Message long45{7, MessageType::presentationNameChanged, pattern(42)};
    // 3 header bytes + 17 payload bytes = 20, exactly one piece. The marker must follow directly,
    // without an empty piece in between.
    const Message exact20{8, MessageType::presentationNameChanged, pattern(17)};
    h.send(long45);
    h.send(exact20);
    ASSERT_TRUE(h.peripheral->waitForWholeCount(id, ids::notify(), 2));
    const auto pieces = h.peripheral->received(id, ids::notify());
    std::vector<std::size_t> sizes;
    for (const auto& p : pieces) sizes.push_back(p.size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{20, 20, 5, 5, 20, 5}));
    // The last piece of the first frame is also 5 bytes long, so sizes alone cannot tell it from
    // the marker; the text does.
    EXPECT_EQ(toString(pieces[3]), "$EOM$");
    EXPECT_EQ(toString(pieces[5]), "$EOM$");
    const auto whole = h.peripheral->receivedWhole(id, ids::notify());
    EXPECT_EQ(whole[0], long45.encode());
    EXPECT_EQ(whole[1], exact20.encode());
    EXPECT_TRUE(logs.hasExact(AppLogLevel::debug, channel(),
                              "BluetoothTransport: Enqueue send; type={ MessageType: 5 } seq=7"));
    // The frame counts itself: the queue length is logged after it is added and before it is taken
    // out for sending.
    EXPECT_TRUE(
        logs.hasExact(AppLogLevel::debug, channel(), "BluetoothTransport: Enqueued notify data; queue=1; bytes=45"));
    EXPECT_EQ(logs.countExact(AppLogLevel::debug, channel(), "BluetoothTransport: Sent EOM; resetting send state"), 2u);
    // Only the accepted central is addressed, on the current characteristic.
    for (const auto& u : h.peripheral->updates()) {
        EXPECT_EQ(u.characteristic, ids::notify());
        EXPECT_EQ(u.centrals, std::vector<Uuid>{id});
    }
}

// A refused piece is not lost and not skipped. The transport keeps its place in the frame, waits
// for the ready signal and offers the same piece again; the marker is treated in the same way.
TEST_F(BluetoothProtocolTest, RefusedPieceAndMarkerAreOfferedAgainAfterReady) {
    auto central = h.acceptedCentral();
    const auto id = central->identifier;
    const Message message{3, MessageType::presentationNameChanged, pattern(42)};
    // Room for one piece: the second is refused and must come again, not the third.
    h.peripheral->setTransmitCapacity(1);
    h.send(message);
    EXPECT_EQ(h.peripheral->received(id, ids::notify()).size(), 1u);
    EXPECT_EQ(h.peripheral->refusals(), 1u);
    h.peripheral->freeSpace();  // second piece, third refused
    // Waiting for the next refusal before freeing more space keeps the rounds apart, so each
    // signal moves the frame on by one piece.
    ASSERT_TRUE(waitUntil([&] { return h.peripheral->refusals() == 2; }));
    h.peripheral->freeSpace();  // third piece, marker refused
    ASSERT_TRUE(waitUntil([&] { return h.peripheral->refusals() == 3; }));
    h.peripheral->freeSpace();  // the marker again
    ASSERT_TRUE(h.peripheral->waitForWholeCount(id, ids::notify(), 1));
    const auto pieces = h.peripheral->received(id, ids::notify());
    // Three pieces and one marker: nothing was sent twice despite three refusals. The exact count
    // also makes the indexing below valid.
    ASSERT_EQ(pieces.size(), 4u);
    const auto frame = message.encode();
    // The 45-byte frame is sliced at 20 and 40, leaving bytes 40 to 44 for the third piece.
    EXPECT_EQ(pieces[0], Bytes(frame.begin(), frame.begin() + 20));
    EXPECT_EQ(pieces[1], Bytes(frame.begin() + 20, frame.begin() + 40));
    EXPECT_EQ(pieces[2], Bytes(frame.begin() + 40, frame.end()));
    EXPECT_EQ(toString(pieces[3]), "$EOM$");
}

// The recipients of a frame must be fixed when its sending begins. If they were looked up again
// for each piece, the late phone would get bytes 20 to 44 and a marker, and would take that tail
// for a whole frame.
TEST_F(BluetoothProtocolTest, CentralAcceptedWhileAFrameIsUnderWayGetsOnlyLaterFramesWhole) {
    auto early = h.acceptedCentral();
    h.peripheral->setTransmitCapacity(1);
    const Message underWay{1, MessageType::presentationNameChanged, pattern(42)};
    h.send(underWay);  // the first piece is out, the second refused
    // Raising the capacity does not resume the frame by itself. It stays halfway until the ready
    // signal below, and the second phone is accepted in that gap.
    h.peripheral->setTransmitCapacity(SIZE_MAX);
    auto late = h.acceptedCentral();
    h.peripheral->freeSpace();
    const Message next{2, MessageType::presentationNameChanged, toBytes("Deck")};
    h.send(next);
    ASSERT_TRUE(h.peripheral->waitForWholeCount(early->identifier, ids::notify(), 2));
    ASSERT_TRUE(h.peripheral->waitForWholeCount(late->identifier, ids::notify(), 1));
    EXPECT_EQ(h.peripheral->receivedWhole(early->identifier, ids::notify()),
              (std::vector<Bytes>{underWay.encode(), next.encode()}));
    // The whole list is compared, so a fragment of the earlier frame ended by its marker would
    // fail here.
    EXPECT_EQ(h.peripheral->receivedWhole(late->identifier, ids::notify()), std::vector<Bytes>{next.encode()});
}

// With no room to transmit, one frame is stuck in sending and the rest pile up. Limit + 1 sends
// therefore fill the queue exactly without an error, and the next one is dropped with a single
// error while the count stays the same.
TEST_F(BluetoothProtocolTest, QueueHoldsAtMost8193Frames) {
    h.acceptedCentral();
    h.peripheral->setTransmitCapacity(0);
    // The first frame leaves the queue to be sent and is not counted.
    for (std::uint16_t seq = 0; seq < 1 + BluetoothTransport::kSendQueueLimit; ++seq)
        h.send(Message{seq, MessageType::keepAlive, std::nullopt});
    EXPECT_EQ(h.run(h.transport->sendQueueCount()), BluetoothTransport::kSendQueueLimit);
    const std::string full =
        "BluetoothTransport: Failed to update notify characteristic: Send queue is full; dropping data";
    EXPECT_EQ(logs.countExact(AppLogLevel::error, channel(), full), 0u);
    h.send(Message{9999, MessageType::keepAlive, std::nullopt});
    EXPECT_EQ(h.run(h.transport->sendQueueCount()), BluetoothTransport::kSendQueueLimit);
    EXPECT_EQ(logs.countExact(AppLogLevel::error, channel(), full), 1u);
}

// Subscribing is not enough to receive data; a central counts only once its connect request is
// accepted. Both the queue and the updates are checked, since a message that was wrongly sent at
// once would leave the queue empty too.
TEST_F(BluetoothProtocolTest, NothingIsQueuedBeforeAnyCentralIsAccepted) {
    auto central = h.peripheral->makeCentral();
    h.peripheral->subscribe(central, ids::notify());
    h.send(Message{1, MessageType::presentationNameChanged, toBytes("Deck")});
    EXPECT_EQ(h.run(h.transport->sendQueueCount()), 0u);
    EXPECT_TRUE(h.peripheral->updates().empty());
}

// Three centrals are subscribed to the current characteristic, but only the one that is accepted
// and has dropped no subscription may get the message.
TEST_F(BluetoothProtocolTest, RefusedOrUnsubscribedCentralsReceiveNothingFurther) {
    auto stays = h.acceptedCentral();
    auto leaves = h.acceptedCentral();
    auto refused = h.peripheral->makeCentral();
    // Subscribed on purpose, so that its silence later is due to the refusal and not to a missing
    // subscription.
    h.peripheral->subscribe(refused, ids::notify());
    // Changed only after the other two centrals have been accepted, because the policy applies to
    // every connect request that follows.
    h.delegate->setConnectPolicy(RecordingBluetoothDelegate::ConnectPolicy::refuse);
    auto request = h.peripheral->write(refused, ids::write(), test::connectRequestBytes(Uuid::random(), "Other"));
    ASSERT_TRUE(h.peripheral->waitForAnswer(*request));
    // Only the legacy subscription ends and the current one stays, yet the central must stop
    // receiving: a single unsubscribe withdraws the acceptance as a whole.
    h.peripheral->unsubscribe(leaves, ids::legacyNotify());
    ASSERT_TRUE(h.delegate->waitForDisconnectCount(1));

    h.send(Message{1, MessageType::presentationNameChanged, toBytes("Deck")});
    // Once the remaining central has the whole message, its sending is over, so empty lists for
    // the other two are meaningful.
    ASSERT_TRUE(h.peripheral->waitForWholeCount(stays->identifier, ids::notify(), 1));
    EXPECT_TRUE(h.peripheral->received(leaves->identifier, ids::notify()).empty());
    EXPECT_TRUE(h.peripheral->received(refused->identifier, ids::notify()).empty());
}

// A list of recipients is narrowed to the accepted ones. An unknown id beside a known one is
// ignored, and a message whose recipients are all unknown reaches nobody.
TEST_F(BluetoothProtocolTest, SendToNamedCentralsReachesOnlyThoseThatAreAccepted) {
    auto one = h.acceptedCentral();
    auto two = h.acceptedCentral();
    const auto stranger = Uuid::random();
    h.send(Message{1, MessageType::presentationNameChanged, toBytes("One")}, {one->identifier, stranger});
    h.send(Message{2, MessageType::presentationNameChanged, toBytes("Nobody")}, {stranger});
    h.send(Message{3, MessageType::presentationNameChanged, toBytes("Both")}, {one->identifier, two->identifier});
    ASSERT_TRUE(h.peripheral->waitForWholeCount(one->identifier, ids::notify(), 2));
    ASSERT_TRUE(h.peripheral->waitForWholeCount(two->identifier, ids::notify(), 1));
    const auto toOne = h.peripheral->receivedWhole(one->identifier, ids::notify());
    // Sequences 1 and 3 in a row show that message 2, meant only for the stranger, was not sent to
    // everyone instead.
    EXPECT_EQ(Message::decode(toOne[0])->sequenceNumber, 1);
    EXPECT_EQ(Message::decode(toOne[1])->sequenceNumber, 3);
    const auto toTwo = h.peripheral->receivedWhole(two->identifier, ids::notify());
    ASSERT_EQ(toTwo.size(), 1u);
    EXPECT_EQ(Message::decode(toTwo[0])->sequenceNumber, 3);
}

// The request is kept open while the decision is pending. Meanwhile the transport must accept
// another phone and send data, and the late decision must still find its request.
TEST_F(BluetoothProtocolTest, ConnectRequestWaitsForTheDecisionWithoutBlockingTheTransport) {
    h.delegate->setConnectPolicy(RecordingBluetoothDelegate::ConnectPolicy::ignore);
    auto waiting = h.peripheral->makeCentral();
    auto request = h.peripheral->write(waiting, ids::write(), test::connectRequestBytes(Uuid::random(), "Slow"));
    ASSERT_TRUE(h.delegate->waitForReceivedCount(1));
    // Other phones are served meanwhile.
    h.delegate->setConnectPolicy(RecordingBluetoothDelegate::ConnectPolicy::accept);
    // Accepting a second phone needs a decision of its own, which is why the policy was switched
    // back first; the switch does not affect the request that is already waiting.
    auto other = h.acceptedCentral();
    h.send(Message{1, MessageType::presentationNameChanged, toBytes("Deck")});
    ASSERT_TRUE(h.peripheral->waitForWholeCount(other->identifier, ids::notify(), 1));
    // An empty result means not yet answered, so the other phone's acceptance was not mistaken for
    // a decision on this request.
    EXPECT_FALSE(h.peripheral->answer(*request));
    // The delegate's first received message is the waiting phone's, as it was written before the
    // other one connected. Its source carries the request, and passing that back is how a decision
    // is matched to the write it answers.
    h.run(h.transport->respondToConnectRequest(true, h.delegate->received()[0].source.request()));
    EXPECT_EQ(h.peripheral->answer(*request), AttResult::success);
}

}  // namespace
}  // namespace vt
