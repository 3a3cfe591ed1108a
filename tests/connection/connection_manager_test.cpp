/*
 * Exercises the connection manager from both ends: phones connect over loopback sockets or a fake
 * Bluetooth transport, and the results are read from the frames they receive, the recording
 * delegate, device authorisation and the log. Most tests first have a phone accepted, which binds
 * its connection to a device, sets that device's sequence entry and sends both listener addresses.
 * This is why outgoing numbers 0 and 1 are taken by the start and the next two by the first
 * acceptance. Bluetooth deliveries return when the message has been handled, so their effects are
 * checked at once, whereas effects of socket traffic are waited for or read from the socket. Exact
 * log texts are part of what is tested.
 */
#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <map>
#include <set>

#include "connection/connection_manager_fixture.h"

namespace vt {
namespace {

using test::ConnectionManagerFixture;
using test::PhoneClient;
using Reply = test::ScriptedConnectDialog::Reply;
using namespace std::chrono_literals;

const LogChannel& transport() { return LogChannel::transport(); }
const LogChannel& general() { return LogChannel::general(); }

// A phone is known by the UUID in its connect payload, a Bluetooth connection by the UUID of its
// central. Keeping the two kinds distinct lets a test see which one a binding, a recipient list or
// a log line used.
const Uuid kPhone = *Uuid::parse("11111111-2222-4333-8444-555555555555");
const Uuid kOtherPhone = *Uuid::parse("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");
const Uuid kCentral = *Uuid::parse("0000FEED-0000-4000-8000-000000000001");
const Uuid kOtherCentral = *Uuid::parse("0000FEED-0000-4000-8000-000000000002");

// What a phone that is never answered receives first: a refused answer to its own request proves
// that nothing was sent to it before.
constexpr std::chrono::milliseconds kAbsenceProbe{20'000};

// The fixture does its work in its constructor and destructor, so there is no SetUp or TearDown.
// GoogleTest builds a new object for each test, which therefore begins with a freshly started
// manager and its own counter.
class ConnectionManagerTest : public ConnectionManagerFixture, public testing::Test {
protected:
    // Binds a Bluetooth central of a paired phone through a connect request numbered `seq`.
    void acceptBluetoothPhone(const Uuid& device, const Uuid& central, std::uint16_t seq = 1, bool legacy = false) {
        pair(device);
        // Returns after the request was decided and answered, so the binding can be checked
        // without waiting.
        deliverBluetooth(
            Message{seq, MessageType::connect, connectPayload(device)},
            ConnectionId::bluetooth(central, std::make_shared<test::FakeBluetoothRequest>("write"), legacy));
        // The lookup carries neither the write request nor the legacy flag, as a binding is found
        // by its central. A failed ASSERT leaves this helper, not the test that called it.
        ASSERT_EQ(boundDevice(ConnectionId::bluetooth(central)), device);
    }
    std::vector<std::uint16_t> sentNumbers() const {
        std::vector<std::uint16_t> numbers;
        // The numbers come from the log because a message uses one up even when no phone is there
        // to receive it. Skipping the four characters of "seq=" puts stoul on the digits, and it
        // stops at the first character after them.
        for (const auto& e :
             logs.withPrefix(AppLogLevel::debug, transport(), "ConnectionManager: Sending { Message: seq="))
            numbers.push_back(static_cast<std::uint16_t>(std::stoul(e.text.substr(e.text.find("seq=") + 4))));
        return numbers;
    }
};

// ---- the outgoing counter ----

TEST_F(ConnectionManagerTest, CounterStartsAtZeroWrapsAndIsResetOnlyByAStart) {
    // The lambda is kept in a variable because its coroutine reads the captured pointer from the
    // closure object, which has to live until the run ends.
    auto sendMany = [this](int count) -> asio::awaitable<void> {
        for (int i = 0; i < count; ++i) co_await manager->send(MessageType::keepAlive, std::nullopt);
    };
    // The start sent the two listener addresses with 0 and 1.
    EXPECT_EQ(sentNumbers(), (std::vector<std::uint16_t>{0, 1}));
    // Numbers 0 and 1 are used, so these sends take 2 to 65,532 and leave the counter at 65,533.
    // The next five then cross the top of the 16-bit range, and clearing the log in between leaves
    // just those five to compare.
    run(sendMany(65'531));
    logs.clear();
    run(sendMany(5));
    EXPECT_EQ(sentNumbers(), (std::vector<std::uint16_t>{65'533, 65'534, 65'535, 0, 1}));

    logs.clear();
    // A stop leaves the counter alone: the last number was 1, so the message sent while stopped
    // takes 2. The start resets it, its two addresses take 0 and 1, and the final message takes 2
    // again.
    stop();
    send(MessageType::keepAlive);
    start();
    send(MessageType::keepAlive);
    EXPECT_EQ(sentNumbers(), (std::vector<std::uint16_t>{2, 0, 1, 2}));
}

TEST_F(ConnectionManagerTest, ConcurrentSendsTakeDistinctNumbers) {
    acceptBluetoothPhone(kPhone, kCentral);
    // Drops the two listener addresses that the acceptance sent, so that the recorded messages are
    // those of the concurrent sends.
    bluetooth->clear();
    auto sendAll = [this]() -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        // These calls merely create the coroutines; the && operator starts all three together and
        // completes when each has finished. Awaiting them one by one would not let their numbering
        // overlap.
        auto info = manager->send(MessageType::slideInfoChanged, Bytes{0, 1, 0, 1});
        auto name = manager->send(MessageType::presentationNameChanged, Bytes{'D', 'e', 'c', 'k'});
        auto keepAlive = manager->send(MessageType::keepAlive, std::nullopt);
        co_await (std::move(info) && std::move(name) && std::move(keepAlive));
    };
    run(sendAll());
    // The order among the three is not fixed, so a set is compared. If two sends shared a number,
    // the set would have fewer than three members and the check would fail.
    std::set<std::uint16_t> numbers;
    for (const auto& s : bluetooth->sent()) numbers.insert(s.message.sequenceNumber);
    // 0 to 3 went with the listener addresses at the start and at the acceptance.
    EXPECT_EQ(numbers, (std::set<std::uint16_t>{4, 5, 6}));
}

// ---- the incoming filter ----

struct FilterCase {
    const char* label;
    // The number of the accepted connect request, which becomes the starting point for the first
    // comparison.
    std::uint16_t connectSeq;
    std::vector<std::pair<std::uint16_t, bool>> messages;  // sequence number, passes
    // Error lines expected over the whole case, not for one message.
    std::size_t halfRangeErrors;
};

// GoogleTest finds this by argument-dependent lookup and prints the label in failure messages in
// place of the raw bytes of the struct.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.label; }

class FilterTableTest : public ConnectionManagerTest, public testing::WithParamInterface<FilterCase> {};

TEST_P(FilterTableTest, PassesOnlyNewerNumbers) {
    const auto& c = GetParam();
    acceptBluetoothPhone(kPhone, kCentral, c.connectSeq);
    ASSERT_EQ(lastReceived(kPhone), c.connectSeq);
    // Mirrors the number the manager should be holding for the phone. It moves when a message
    // passes and stays put when one is dropped.
    std::uint16_t entry = c.connectSeq;
    for (const auto& [seq, passes] : c.messages) {
        // Messages accumulate in the delegate over the loop, so the growth for this one message is
        // compared: 1 if it passes, 0 if it is dropped.
        const auto before = delegate->receivedOfType(MessageType::nextSlide).size();
        deliverBluetooth(Message{seq, MessageType::nextSlide, std::nullopt}, ConnectionId::bluetooth(kCentral));
        EXPECT_EQ(delegate->receivedOfType(MessageType::nextSlide).size() - before, passes ? 1u : 0u) << "seq " << seq;
        // The line for a dropped message quotes the number it was compared with, so it has to be
        // built before the expected entry moves on.
        const auto line = passes ? "ConnectionManager: Accepting message; device=" + kPhone.uuidString() +
                                       "; newSeq=" + std::to_string(seq) + "; type={ MessageType: 10 }"
                                 : "ConnectionManager: Ignoring duplicate message; device=" + kPhone.uuidString() +
                                       "; lastSeq=" + std::to_string(entry) + "; msgSeq=" + std::to_string(seq) +
                                       "; type={ MessageType: 10 }";
        EXPECT_TRUE(logs.hasExact(AppLogLevel::debug, transport(), line)) << line << "\n" << logs.dump();
        if (passes) entry = seq;
        EXPECT_EQ(lastReceived(kPhone), entry);
    }
    // Checked after the loop, so a case without half-range numbers also proves that ordinary
    // comparisons log no such error.
    EXPECT_EQ(
        logs.withPrefix(AppLogLevel::error, general(), "UInt16: Undefined behavior in RFC 1982 comparison").size(),
        c.halfRangeErrors);
}

// The distance from the entry to the new number is taken modulo 65,536: 1 to 32,767 is newer, 0 or
// more than 32,768 is not. From 65,535 to 0 the distance is 1, so it passes; from 40,000 to 7,233
// it is 32,769, so it is dropped. From 10 to 32,778 it is exactly 32,768, and so it is on the way
// back to 10, which gives two error lines and two passes.
INSTANTIATE_TEST_SUITE_P(
    Sequences, FilterTableTest,
    testing::Values(FilterCase{"SameOlderNewerRepeat", 100, {{100, false}, {99, false}, {101, true}, {101, false}}, 0},
                    FilterCase{"WrapsPastTheTop", 65'535, {{0, true}, {65'535, false}}, 0},
                    FilterCase{"OldestStillOlder", 40'000, {{40'000 - 32'767, false}}, 0},
                    FilterCase{"NewestStillNewer", 10, {{10 + 32'767, true}}, 0},
                    FilterCase{"HalfRangeIsLoggedAndPasses", 10, {{32'778, true}, {10, true}}, 2}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ConnectionManagerTest, HalfRangeLineNamesBothNumbers) {
    acceptBluetoothPhone(kPhone, kCentral, 10);
    // The incoming number is the "self" of the line and the stored one its "x", so swapping the
    // operands of the comparison would show here.
    deliverBluetooth(Message{32'778, MessageType::keepAlive, std::nullopt}, ConnectionId::bluetooth(kCentral));
    EXPECT_TRUE(
        logs.hasExact(AppLogLevel::error, general(),
                      "UInt16: Undefined behavior in RFC 1982 comparison: Difference of numbers is exactly half "
                      "the range; self=32778, x=10"));
}

TEST_F(ConnectionManagerTest, OnlyConnectRequestsPassFromAnUnboundConnection) {
    const auto source = ConnectionId::bluetooth(kCentral);
    // No connect request has been accepted on this central, so there is no device whose sequence
    // entry the message could be compared with, and it is dropped before the delegate sees it.
    deliverBluetooth(Message{5, MessageType::keepAlive, std::nullopt}, source);
    EXPECT_TRUE(delegate->received().empty());
    EXPECT_TRUE(logs.hasExact(AppLogLevel::warning, transport(),
                              "ConnectionManager: Ignoring message from unknown device; source=" +
                                  source.description() + "; msgSeq=5; type={ MessageType: 0 }"));
    // Even a request that will be refused has to reach the delegate, since the decision is made
    // there and not in the filter.
    allowRequests(false);
    deliverBluetooth(Message{6, MessageType::connect, connectPayload(kPhone)}, source);
    EXPECT_EQ(delegate->receivedOfType(MessageType::connect).size(), 1u);
}

// A source that is never accepted cannot fill the log: after the first few
// lines of a kind the rest are held back for the limiter's summary.
TEST_F(ConnectionManagerTest, AnUnboundSourceFloodingFramesWritesOnlyTheFirstFewLines) {
    const auto source = ConnectionId::bluetooth(kCentral);
    constexpr std::uint16_t kFrames = 200;
    // Each delivery is complete before the next begins, so the line count below is final and needs
    // no wait.
    for (std::uint16_t seq = 1; seq <= kFrames; ++seq) {
        deliverBluetooth(Message{seq, MessageType::keepAlive, std::nullopt}, source);
    }
    EXPECT_TRUE(delegate->received().empty());
    // Every one of the 200 frames is dropped, but the number of lines stops at the limiter's
    // burst.
    EXPECT_EQ(logs.count("ConnectionManager: Ignoring message from unknown device"), LogRateLimiter::kDefaultBurst);

    // A phone that is let in is logged as before.
    pair(kPhone);
    acceptBluetoothPhone(kPhone, kCentral, kFrames + 1);
    EXPECT_EQ(boundDevice(source), kPhone);
}

TEST_F(ConnectionManagerTest, PhoneOverBothTransportsSharesOneSequenceEntry) {
    pair(kPhone);
    // The sequence entry belongs to the phone and not to a connection. The two connect requests
    // set it to 50 and then 60, so 55 is dropped although it is newer than the request of its own
    // connection, whether it is handled before or after 61.
    auto wifi = acceptWifiPhone(kPhone, 50);
    acceptBluetoothPhone(kPhone, kCentral, 60);
    EXPECT_EQ(boundDevice(ConnectionId::network(wifi.connection)), kPhone);
    wifi.data.sendMessage(Message{55, MessageType::nextSlide, std::nullopt});
    deliverBluetooth(Message{61, MessageType::nextSlide, std::nullopt}, ConnectionId::bluetooth(kCentral));
    // The Wi-Fi message was older than the Bluetooth connect request: dropped. Drain it with a newer one.
    wifi.data.sendMessage(Message{62, MessageType::previousSlide, std::nullopt});
    // Messages of one socket arrive in order, so once 62 has come through, 55 has been filtered as
    // well. The single nextSlide that remains is number 61 from Bluetooth.
    ASSERT_TRUE(test::waitUntil([&] { return !delegate->receivedOfType(MessageType::previousSlide).empty(); }));
    EXPECT_EQ(delegate->receivedOfType(MessageType::nextSlide).size(), 1u);
    EXPECT_EQ(lastReceived(kPhone), 62);
}

// ---- connect answers on Wi-Fi ----

TEST_F(ConnectionManagerTest, RefusedWifiRequestGetsExactlyItsFourBytes) {
    allowRequests(false);
    auto phone = harness.connect(SocketConnectionCategory::data);
    phone.sendConnectRequest(kPhone, "Phone", 9);
    // Two bytes of sequence number, the type 1 for connect, and the refusal byte. The number is 0
    // although the counter stands at 2: a connect answer does not draw from the counter.
    EXPECT_EQ(phone.readFrame(), (Bytes{0x00, 0x00, 0x01, 0x00}));
    // The log line carries the number of the request, 9, and not the 0 that goes out in the
    // answer.
    EXPECT_TRUE(logs.hasExact(AppLogLevel::information, transport(),
                              "ConnectionManager: Responding to connect request; success=false; seq=9; "
                              "source={ ConnectionId type Network: " +
                                  std::to_string(delegate->received().back().source.networkNumber()) + " }"));
}

TEST_F(ConnectionManagerTest, AcceptedWifiRequestGetsTokenThenBothListenerAddresses) {
    pair(kPhone);
    const auto dataPort = harness.waitForPort(SocketConnectionCategory::data);
    const auto slidePort = harness.waitForPort(SocketConnectionCategory::slideImages);
    auto phone = harness.connect(SocketConnectionCategory::data);
    phone.sendConnectRequest(kPhone, "Phone", 7);

    const auto answer = phone.readFrame();
    ASSERT_TRUE(answer);
    // Two bytes of number, one of type, one for acceptance and 16 of token make 20.
    ASSERT_EQ(answer->size(), 20u);
    EXPECT_EQ(Bytes(answer->begin(), answer->begin() + 4), (Bytes{0x00, 0x00, 0x01, 0x01}));
    const Bytes token(answer->begin() + 4, answer->end());

    // The answer has to come first, followed by the data address and then the slide image address;
    // reading in this order checks that too.
    const auto data = phone.readMessage();
    const auto slides = phone.readMessage();
    ASSERT_TRUE(data && slides);
    // Numbered from the counter, which the start's two address messages have moved to 2.
    EXPECT_EQ(frameOf(*data), (Bytes{0x00, 0x02, 0x02, 0x00, static_cast<std::uint8_t>(dataPort >> 8),
                                     static_cast<std::uint8_t>(dataPort & 0xFF), 127, 0, 0, 1}));
    EXPECT_EQ(frameOf(*slides), (Bytes{0x00, 0x03, 0x02, 0x01, static_cast<std::uint8_t>(slidePort >> 8),
                                       static_cast<std::uint8_t>(slidePort & 0xFF), 127, 0, 0, 1}));
    // The token authorises a slide socket.
    EXPECT_NO_THROW(bindSlideSocket(token));
    // Acceptance sets the phone's entry to the number of its request, so its next message has to
    // be newer than 7.
    EXPECT_EQ(lastReceived(kPhone), 7);
    EXPECT_TRUE(
        logs.hasExact(AppLogLevel::information, transport(),
                      "ConnectionManager: Resetting sequence number for device=" + kPhone.uuidString() + " to 7"));
    ASSERT_FALSE(delegate->dataAddresses().empty());
    EXPECT_EQ(delegate->dataAddresses().back(), (SocketAddress{"127.0.0.1", dataPort}));

    // Neither the token nor the answer's payload is ever written to the log.
    const auto tokenText = Uuid::fromData(token)->uuidString();
    std::string tokenHex;
    // Writes the high half of each byte before the low half, so 0xAB becomes "ab".
    for (auto b : token) tokenHex += "0123456789abcdef"[b >> 4], tokenHex += "0123456789abcdef"[b & 0xF];
    for (const auto& text : logs.texts()) {
        EXPECT_EQ(text.find(tokenText), std::string::npos) << text;
        EXPECT_EQ(text.find(tokenHex), std::string::npos) << text;
    }
}

struct AnswerCase {
    const char* label;
    bool accepted;
    bool withDevice;
    // True when the request is both accepted and names a device; an acceptance without one has
    // nothing to bind and must go out as a refusal.
    bool expectToken;
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.label; }

class ConnectAnswerTableTest : public ConnectionManagerTest, public testing::WithParamInterface<AnswerCase> {};

TEST_P(ConnectAnswerTableTest, AnswersWithTheseBytesAndBindsOnlyOnSuccess) {
    const auto& c = GetParam();
    // Has to be set before the request is sent, or the delegate would answer as well and the phone
    // would receive that answer first.
    delegate->setDecidesConnectRequests(false);
    auto phone = harness.connect(SocketConnectionCategory::data);
    phone.sendConnectRequest(kPhone, "Phone", 41);
    // The request travels over a real socket, and its source, which the answer needs, is known
    // once the delegate has recorded it.
    ASSERT_TRUE(delegate->waitForReceivedCount(1));
    const auto source = delegate->received().back().source;
    const auto device = c.withDevice ? std::optional<Uuid>(kPhone) : std::nullopt;
    // Called as the coordinator would, with the number of the request, so each combination of
    // arguments can be tried without going through authorisation.
    run(manager->respondToConnectRequest(c.accepted, source, 41, device));

    const auto answer = phone.readFrame();
    ASSERT_TRUE(answer);
    if (c.expectToken) {
        ASSERT_EQ(answer->size(), 20u);
        EXPECT_EQ(Bytes(answer->begin(), answer->begin() + 4), (Bytes{0x00, 0x00, 0x01, 0x01}));
        EXPECT_EQ(boundDevice(source), kPhone);
    } else {
        EXPECT_EQ(*answer, (Bytes{0x00, 0x00, 0x01, 0x00}));
        EXPECT_EQ(boundDevice(source), std::nullopt);
        // A refusal must leave no sequence entry either, or an unaccepted phone could influence
        // later comparisons.
        EXPECT_EQ(lastReceived(kPhone), std::nullopt);
    }
    // The line reports the outcome and not the argument: accepted without a device is logged as
    // success=false.
    EXPECT_TRUE(logs.hasExact(AppLogLevel::information, transport(),
                              std::string("ConnectionManager: Responding to connect request; success=") +
                                  (c.expectToken ? "true" : "false") + "; seq=41; source=" + source.description()));
    // Compares two booleans, so the error line must be present in the one case that is accepted
    // without a device and absent in the other three.
    EXPECT_EQ(logs.hasExact(AppLogLevel::error, transport(),
                            "ConnectionManager: Refusing connect response without device UUID; seq=41; source=" +
                                source.description()),
              c.accepted && !c.withDevice);
}

INSTANTIATE_TEST_SUITE_P(Answers, ConnectAnswerTableTest,
                         testing::Values(AnswerCase{"Accepted", true, true, true},
                                         AnswerCase{"AcceptedWithoutDevice", true, false, false},
                                         AnswerCase{"Refused", false, true, false},
                                         AnswerCase{"RefusedWithoutDevice", false, false, false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(ConnectionManagerTest, SecondWifiConnectionOfAPhoneReplacesTheFirst) {
    auto first = acceptWifiPhone(kPhone);
    auto firstSlides = bindSlideSocket(first.token);
    // The same phone connects again while its first connection is still open, with request number
    // 2.
    auto second = acceptWifiPhone(kPhone, 2);
    ASSERT_NE(first.connection, second.connection);

    // Replacing a connection closes its data socket and also the slide socket that was bound with
    // its token.
    EXPECT_TRUE(first.data.waitForClose());
    EXPECT_TRUE(firstSlides.waitForClose());
    EXPECT_EQ(boundDevice(ConnectionId::network(first.connection)), std::nullopt);
    EXPECT_EQ(boundDevice(ConnectionId::network(second.connection)), kPhone);
    EXPECT_NE(first.token, second.token);
    EXPECT_TRUE(logs.hasExact(
        AppLogLevel::information, transport(),
        "ConnectionManager: Closing replaced network connection; oldId=" + std::to_string(first.connection) +
            "; newSource={ ConnectionId type Network: " + std::to_string(second.connection) + " }"));
    // Device authorisation heard of the end; the phone's entry is the new connection's.
    ASSERT_TRUE(test::waitUntil([&] {
        return logs.hasExact(AppLogLevel::debug, general(),
                             "DeviceAuthorizationManager: Received disconnect for an unknown or already disconnected "
                             "source; source={ ConnectionId type Network: " +
                                 std::to_string(first.connection) + " }");
    }));
    // The second acceptance had already overwritten the phone's entry when the end of the first
    // connection was reported. That late report must not remove the entry, so it has to name the
    // new connection.
    EXPECT_EQ(onMainSync([&] { return auth->connectedNetworkDevices().at(kPhone); }), second.connection);
}

TEST_F(ConnectionManagerTest, BoundConnectionIsNeverReboundToAnotherPhone) {
    auto phone = acceptWifiPhone(kPhone);
    auto slides = bindSlideSocket(phone.token);
    pair(kOtherPhone);
    phone.data.sendConnectRequest(kOtherPhone, "Other", 2);
    // Reading by type passes over the listener addresses that are still queued from the
    // acceptance.
    EXPECT_EQ(phone.data.readMessageOfType(MessageType::connect)->payload, Bytes{0x00});
    EXPECT_EQ(boundDevice(ConnectionId::network(phone.connection)), kPhone);
    // The request is turned down before authorisation registers the other phone. A leftover
    // registration would claim a connection that belongs to the first.
    EXPECT_FALSE(onMainSync([&] { return auth->connectedNetworkDevices().contains(kOtherPhone); }));
    EXPECT_TRUE(logs.hasExact(AppLogLevel::warning, transport(),
                              "ConnectionManager: Refusing connect request for another device on a bound connection; "
                              "source={ ConnectionId type Network: " +
                                  std::to_string(phone.connection) + " }; boundDevice=" + kPhone.uuidString() +
                                  "; device=" + kOtherPhone.uuidString()));
    // The phone keeps its slide socket.
    send(MessageType::slideImage, test::slideImagePayload(3, 100));
    const auto image = slides.readMessageOfType(MessageType::slideImage);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->payload, test::slideImagePayload(3, 100));
}

// The connection became bound to one phone while another phone's request on it
// was being decided: the answer binds nothing and withdraws that registration.
TEST_F(ConnectionManagerTest, AnswerThatWouldRebindABoundConnectionIsRefused) {
    auto phone = acceptWifiPhone(kPhone);
    pair(kOtherPhone);
    const auto source = ConnectionId::network(phone.connection);
    // Registers the second phone directly, past the manager's own check of incoming requests. This
    // sets up the state in which a positive decision meets a connection already bound to someone
    // else.
    ASSERT_TRUE(authorize(kOtherPhone, "Other", source));
    run(manager->respondToConnectRequest(true, source, 5, kOtherPhone));

    EXPECT_EQ(phone.data.readMessageOfType(MessageType::connect)->payload, Bytes{0x00});
    EXPECT_EQ(boundDevice(source), kPhone);
    // Refusing the answer is not enough: authorisation has already noted the other phone as
    // connected, and that has to be undone.
    EXPECT_FALSE(onMainSync([&] { return auth->connectedNetworkDevices().contains(kOtherPhone); }));
    EXPECT_TRUE(logs.hasExact(
        AppLogLevel::warning, transport(),
        "ConnectionManager: Refusing to bind a connection to another device; source=" + source.description() +
            "; boundDevice=" + kPhone.uuidString() + "; device=" + kOtherPhone.uuidString()));
}

TEST_F(ConnectionManagerTest, RefusedRepeatRequestOfTheBoundPhoneKeepsItsTokenAndSlideSockets) {
    auto phone = acceptWifiPhone(kPhone);
    auto slides = bindSlideSocket(phone.token);
    // Too short to name a phone: refused.
    phone.data.sendMessage(Message{2, MessageType::connect, Bytes{1, 2, 3}});
    EXPECT_EQ(phone.data.readMessageOfType(MessageType::connect)->payload, Bytes{0x00});
    EXPECT_EQ(boundDevice(ConnectionId::network(phone.connection)), kPhone);
    send(MessageType::slideImage, test::slideImagePayload(4, 10));
    EXPECT_TRUE(slides.readMessageOfType(MessageType::slideImage));
    // A second slide socket can still bind with the same token.
    EXPECT_NO_THROW(bindSlideSocket(phone.token));
}

TEST_F(ConnectionManagerTest, AnswerForAConnectionThatEndedBindsNothing) {
    pair(kPhone);
    // Must be in place before the request is sent, so that the answer stops between the decision
    // and the manager.
    delegate->holdConnectAnswers();
    auto phone = harness.connect(SocketConnectionCategory::data);
    phone.sendConnectRequest(kPhone, "Phone", 3);
    // The held count rises after authorisation has decided, so from here on the phone is
    // registered and the manager still waits for the answer.
    ASSERT_TRUE(test::waitUntil([&] { return delegate->heldCount() == 1; }));
    const auto source = delegate->received().back().source;
    ASSERT_TRUE(isRegistered(kPhone));  // let in by device authorisation, not yet answered
    // The transport gives up on the connection (a failed write, say) while the answer is under way.
    run(harness.transport->removeConnection(source.networkNumber(), SocketConnectionCategory::data, true));
    ASSERT_FALSE(isRegistered(kPhone));
    // Leaves just the lines written by the late answer, so the checks for present and absent lines
    // below cannot match earlier ones.
    logs.clear();
    delegate->releaseConnectAnswers();
    ASSERT_TRUE(delegate->waitForAnsweredCount(1));

    EXPECT_EQ(boundDevice(source), std::nullopt);
    EXPECT_EQ(lastReceived(kPhone), std::nullopt);
    EXPECT_FALSE(isRegistered(kPhone));
    EXPECT_TRUE(
        logs.hasExact(AppLogLevel::information, transport(),
                      "ConnectionManager: Connect answer for an ended connection binds nothing; seq=3; source=" +
                          source.description()))
        << logs.dump();
    // Listener addresses follow an acceptance, so their absence shows that the late yes was not
    // treated as one.
    EXPECT_TRUE(
        logs.withPrefix(AppLogLevel::information, transport(), "ConnectionManager: Sending socket address").empty());
}

// The connection closed while its "yes" was on the way, and its end has not
// reached the manager yet: nobody is told the phone was let in.
TEST_F(ConnectionManagerTest, YesForAConnectionThatClosedBeforeItsEndWasReportedBindsNothing) {
    pair(kPhone);
    delegate->holdConnectAnswers();
    auto phone = harness.connect(SocketConnectionCategory::data);
    phone.sendConnectRequest(kPhone, "Phone", 3);
    ASSERT_TRUE(test::waitUntil([&] { return delegate->heldCount() == 1; }));
    const auto source = delegate->received().back().source;
    ASSERT_TRUE(isRegistered(kPhone));
    // The false keeps the removal from being reported. The manager still takes the connection for
    // open, and has to find out while it answers that the phone has gone.
    run(harness.transport->removeConnection(source.networkNumber(), SocketConnectionCategory::data, false));
    logs.clear();
    delegate->releaseConnectAnswers();
    ASSERT_TRUE(delegate->waitForAnsweredCount(1));

    EXPECT_EQ(boundDevice(source), std::nullopt);
    // No report of the end has withdrawn this registration, so the failed answer itself must have
    // done so.
    EXPECT_FALSE(isRegistered(kPhone));
    EXPECT_TRUE(logs.hasExact(AppLogLevel::information, transport(),
                              "ConnectionManager: The phone left before the connect answer; binding nothing; seq=3; "
                              "source=" +
                                  source.description()))
        << logs.dump();
    EXPECT_TRUE(logs.withPrefix(AppLogLevel::information, transport(),
                                "ConnectionManager: Responding to connect request; success=true")
                    .empty());
    EXPECT_TRUE(
        logs.withPrefix(AppLogLevel::information, transport(), "ConnectionManager: Sending socket address").empty());
}

TEST_F(ConnectionManagerTest, AnswerThatArrivesAfterAStopBindsNothing) {
    pair(kPhone);
    delegate->holdConnectAnswers();
    const auto source = ConnectionId::bluetooth(kCentral, std::make_shared<test::FakeBluetoothRequest>("write"));
    // Spawned with a future and not run to completion, because the delivery cannot finish while
    // its answer is held. Blocking on it here would keep the test from ever releasing the gate.
    auto delivery = asio::co_spawn(harness.runtime.executor(),
                                   bluetooth->deliver(Message{4, MessageType::connect, connectPayload(kPhone)}, source),
                                   asio::use_future);
    ASSERT_TRUE(test::waitUntil([&] { return delegate->heldCount() == 1; }));
    // After the restart the transports are running again, so it is not enough for the manager to
    // check that it is started: the answer belongs to a request from before the stop.
    stop();
    start();
    delegate->releaseConnectAnswers();
    ASSERT_EQ(delivery.wait_for(test::kWaitTimeout), std::future_status::ready);

    EXPECT_EQ(boundDevice(source), std::nullopt);
    EXPECT_FALSE(isRegistered(kPhone));
    // The write request of the earlier run gets no response, and no listener address goes out for
    // it.
    EXPECT_TRUE(bluetooth->responses().empty());
    EXPECT_TRUE(bluetooth->sent().empty());
}

TEST_F(ConnectionManagerTest, CentralThatComesBackDuringTheDialogIsAnsweredOnItsNewRequestOnly) {
    const auto firstRequest = std::make_shared<test::FakeBluetoothRequest>("first");
    const auto secondRequest = std::make_shared<test::FakeBluetoothRequest>("second");
    // Each delivery runs until its request is decided, so both are spawned and their futures
    // collected. The write request is what tells the two visits of the same central apart.
    auto deliver = [&](std::uint16_t seq, std::shared_ptr<test::FakeBluetoothRequest> request) {
        return asio::co_spawn(harness.runtime.executor(),
                              bluetooth->deliver(Message{seq, MessageType::connect, connectPayload(kPhone)},
                                                 ConnectionId::bluetooth(kCentral, std::move(request))),
                              asio::use_future);
    };
    auto first = deliver(5, firstRequest);
    ASSERT_TRUE(dialog->waitForShownCount(1));
    // Ends the first visit while its dialog is still open, so the first request is stale by the
    // time the answer comes.
    run(bluetooth->unsubscribe(ConnectionId::bluetooth(kCentral)));
    auto second = deliver(6, secondRequest);
    // Both requests must be pending before the dialog is answered; a single yes then completes
    // both deliveries.
    ASSERT_TRUE(test::waitUntil([&] { return onMainSync([&] { return auth->pendingRequestCount(kPhone); }) == 2; }));
    ASSERT_TRUE(dialog->answerOpen(true));
    ASSERT_EQ(first.wait_for(test::kWaitTimeout), std::future_status::ready);
    ASSERT_EQ(second.wait_for(test::kWaitTimeout), std::future_status::ready);

    EXPECT_EQ(boundDevice(ConnectionId::bluetooth(kCentral)), kPhone);
    // The entry comes from the new request, number 6; had the stale one been let in last, it would
    // be 5.
    EXPECT_EQ(lastReceived(kPhone), 6);
    // The ended request is refused by device authorisation; the new one is let in.
    std::map<const BluetoothRequest*, bool> answers;
    // Keyed by the request object, since the order in which the two responses are given is not
    // fixed.
    for (const auto& r : bluetooth->responses()) answers[r.request.get()] = r.accepted;
    EXPECT_EQ(answers,
              (std::map<const BluetoothRequest*, bool>{{firstRequest.get(), false}, {secondRequest.get(), true}}));
    EXPECT_TRUE(isRegistered(kPhone));
}

// ---- Bluetooth answers and disconnects ----

TEST_F(ConnectionManagerTest, BluetoothAnswersGoToThePendingWriteRequestOnly) {
    pair(kPhone);
    auto request = std::make_shared<test::FakeBluetoothRequest>("write");
    deliverBluetooth(Message{1, MessageType::connect, connectPayload(kPhone)},
                     ConnectionId::bluetooth(kCentral, request));
    // The response has to carry the very request object that was delivered, because that is the
    // write the phone is waiting on.
    ASSERT_EQ(bluetooth->responses().size(), 1u);
    EXPECT_TRUE(bluetooth->responses()[0].accepted);
    EXPECT_EQ(bluetooth->responses()[0].request, request);

    // A legacy phone's text command has no request: no response, only the two listener addresses.
    bluetooth->clear();
    // The same phone uses a second central and repeats number 1. The request is still handled, as
    // connect requests are not dropped as duplicates the way other messages are.
    deliverBluetooth(Message{1, MessageType::connect, connectPayload(kPhone)},
                     ConnectionId::bluetooth(kOtherCentral, nullptr, true));
    EXPECT_TRUE(bluetooth->responses().empty());
    const auto sent = bluetooth->sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].message.type, MessageType::connectionData);
    EXPECT_EQ((*sent[0].message.payload)[0], 0);
    EXPECT_EQ((*sent[1].message.payload)[0], 1);
    // The addresses go to all accepted centrals, so the one accepted earlier receives them again.
    // A set is used because the order of the centrals does not matter.
    EXPECT_EQ((std::set<Uuid>(sent[1].centrals.begin(), sent[1].centrals.end())),
              (std::set<Uuid>{kCentral, kOtherCentral}));

    // Refused: write-not-permitted, and nothing bound.
    bluetooth->clear();
    // From here on an unpaired phone is turned down, which leads to a negative response on the
    // write request.
    allowRequests(false);
    const auto stranger = *Uuid::parse("0000FEED-0000-4000-8000-000000000003");
    deliverBluetooth(Message{1, MessageType::connect, connectPayload(kOtherPhone)},
                     ConnectionId::bluetooth(stranger, request));
    ASSERT_EQ(bluetooth->responses().size(), 1u);
    EXPECT_FALSE(bluetooth->responses()[0].accepted);
    EXPECT_EQ(boundDevice(ConnectionId::bluetooth(stranger)), std::nullopt);
}

TEST_F(ConnectionManagerTest, BluetoothUnsubscribeUnbindsAndKeepsTheSequenceEntry) {
    acceptBluetoothPhone(kPhone, kCentral, 20);
    // One phone is now bound through two centrals, and the second request has moved its entry to
    // 21.
    acceptBluetoothPhone(kPhone, kOtherCentral, 21, true);
    run(bluetooth->unsubscribe(ConnectionId::bluetooth(kOtherCentral, nullptr, true)));
    EXPECT_TRUE(
        logs.hasExact(AppLogLevel::information, transport(),
                      "ConnectionManager: Bluetooth source disconnected; central=" + kOtherCentral.uuidString() +
                          "; device=" + kPhone.uuidString() + "; legacy=true; remainingAcceptedSources=1"));
    EXPECT_EQ(boundDevice(ConnectionId::bluetooth(kOtherCentral)), std::nullopt);
    // The phone is still bound through its first central, and losing the other must not set its
    // entry back, or old messages could pass again.
    EXPECT_EQ(lastReceived(kPhone), 21);

    const auto unknown = *Uuid::parse("0000FEED-0000-4000-8000-000000000009");
    // A central that was never bound is logged too. The remaining count is 0 although kCentral is
    // still bound, since it counts the sources of the device concerned and here there is none.
    run(bluetooth->unsubscribe(ConnectionId::bluetooth(unknown)));
    EXPECT_TRUE(logs.hasExact(AppLogLevel::information, transport(),
                              "ConnectionManager: Bluetooth source disconnected; central=" + unknown.uuidString() +
                                  "; device=unknown; legacy=false; remainingAcceptedSources=0"));
}

// ---- recipients ----

TEST_F(ConnectionManagerTest, MessagesReachAcceptedPhonesOnlyAndSlideImagesOnlyAuthorisedSlideSockets) {
    auto wifiPhone = acceptWifiPhone(kPhone);
    auto slides = bindSlideSocket(wifiPhone.token);
    acceptBluetoothPhone(kOtherPhone, kCentral);
    // These two sockets are open but not accepted; they stay silent until the messages for the
    // accepted phones have been sent.
    auto stranger = harness.connect(SocketConnectionCategory::data);
    auto strangerSlides = harness.connect(SocketConnectionCategory::slideImages);
    bluetooth->clear();

    send(MessageType::slideInfoChanged, Bytes{0x00, 0x0C, 0x00, 0x03});
    send(MessageType::slideImage, test::slideImagePayload(3, 5000));

    // Wi-Fi phone: the slide information on its data socket, the image on its slide socket.
    const auto info = wifiPhone.data.readMessageOfType(MessageType::slideInfoChanged);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->payload, (Bytes{0x00, 0x0C, 0x00, 0x03}));
    const auto image = slides.readMessageOfType(MessageType::slideImage);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->payload, test::slideImagePayload(3, 5000));
    // Both kinds of message draw from the same counter even though they leave on different
    // sockets.
    EXPECT_EQ(image->sequenceNumber, info->sequenceNumber + 1);

    // Bluetooth phone: the slide information, addressed to its central only; never the image.
    const auto sent = bluetooth->sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].message.type, MessageType::slideInfoChanged);
    // The list of recipients names the bound central, so the transport is not left to broadcast to
    // whoever is subscribed.
    EXPECT_EQ(sent[0].centrals, std::vector<Uuid>{kCentral});

    // The stranger's first frames are the answers to its own requests: nothing was sent to it before.
    allowRequests(false);
    stranger.sendConnectRequest(*Uuid::parse("0000BEEF-0000-4000-8000-000000000001"), "Stranger", 1);
    EXPECT_EQ(stranger.readFrame(kAbsenceProbe), (Bytes{0x00, 0x00, 0x01, 0x00}));
    // The test made up these 16 bytes, and no acceptance has handed them out, so the slide socket
    // is refused with 0x00. That this is its first message shows that the image did not reach it.
    strangerSlides.sendSlideConnect(Bytes(16, 0xAB));
    const auto rejected = strangerSlides.readMessage(kAbsenceProbe);
    ASSERT_TRUE(rejected);
    EXPECT_EQ(rejected->type, MessageType::connect);
    EXPECT_EQ(rejected->payload, Bytes{0x00});
}

TEST_F(ConnectionManagerTest, WithNoAcceptedPhoneNothingIsHandedToTheTransports) {
    auto stranger = harness.connect(SocketConnectionCategory::data);
    send(MessageType::presentationStateChanged, Bytes{2});
    send(MessageType::slideImage, test::slideImagePayload(1, 10));
    EXPECT_TRUE(bluetooth->sent().empty());
    // An open socket is not enough to count as a recipient, so the socket transport is not even
    // asked to send.
    EXPECT_TRUE(logs.withPrefix(AppLogLevel::debug, LogChannel::network(), "SocketTransport: Sending message").empty());
    // The two messages still took numbers 2 and 3, so the counter moves whether or not somebody is
    // listening.
    EXPECT_EQ(sentNumbers(), (std::vector<std::uint16_t>{0, 1, 2, 3}));
}

TEST_F(ConnectionManagerTest, MessageFromAnUnacceptedWifiConnectionNeverReachesTheDelegate) {
    auto stranger = harness.connect(SocketConnectionCategory::data);
    stranger.sendMessage(Message{1, MessageType::nextSlide, std::nullopt});
    allowRequests(false);
    stranger.sendConnectRequest(kOtherPhone, "Stranger", 2);
    // Reading the answer is the point of synchronisation: without it the checks below could run
    // before the command had been handled.
    ASSERT_TRUE(stranger.readFrame());
    // The connect request came after the command on the same connection, so the command was filtered first.
    EXPECT_TRUE(delegate->receivedOfType(MessageType::nextSlide).empty());
    // One line, for the command; the connect request that followed is not reported as coming from
    // an unknown device.
    EXPECT_EQ(
        logs.withPrefix(AppLogLevel::warning, transport(), "ConnectionManager: Ignoring message from unknown device")
            .size(),
        1u);
}

// ---- listener addresses ----

struct AddressCase {
    const char* label;
    const char* ipText;
    Bytes addressBytes;  // empty: the text is no address and nothing is sent
};

void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.label; }

// Does not derive from the manager fixture, because each case needs its own harness options before
// the manager is constructed and started.
class ConnectionDataTest : public testing::TestWithParam<AddressCase> {};

TEST_P(ConnectionDataTest, PayloadIsCategoryPortAndAddressBytes) {
    const auto& c = GetParam();
    auto options = ConnectionManagerFixture::harnessOptions();
    const std::string ip = c.ipText;
    // Offers a single interface that borrows the name and kind of the first real one but carries
    // the address text of the case. The text is captured by value, as the provider is called later
    // from within the harness.
    options.provider = [ip](const std::vector<NetworkInterfaceDescriptor>& descriptors) {
        std::vector<NetworkInterfaceOption> options;
        if (!descriptors.empty()) options.push_back({descriptors[0].name, descriptors[0].kind, ip, true});
        return options;
    };
    // The constructor waits for both addresses to be settled. That works for the text that is no
    // address as well, because a failed conversion counts as settled.
    ConnectionManagerFixture f(options);
    const auto port = f.harness.waitForPort(SocketConnectionCategory::data);
    f.pair(kPhone);
    // Drops whatever was recorded so far, so that what follows is the result of the acceptance
    // alone.
    f.bluetooth->clear();
    f.deliverBluetooth(Message{1, MessageType::connect, ConnectionManagerFixture::connectPayload(kPhone)},
                       ConnectionId::bluetooth(kCentral));
    const auto sent = f.bluetooth->sent();
    const auto dataLine =
        std::string("ConnectionManager: Failed to get socket address for { ConnectionCategory: Data }");
    if (c.addressBytes.empty()) {
        // The phone is accepted all the same; an address that cannot be converted is logged and no
        // message is sent for either category.
        EXPECT_TRUE(sent.empty());
        EXPECT_TRUE(f.logs.hasExact(AppLogLevel::error, transport(), dataLine));
        return;
    }
    ASSERT_EQ(sent.size(), 2u);
    // Category 0, then the port with its high byte first, then the raw address: 7 bytes for IPv4
    // and 19 for IPv6.
    Bytes expected{0x00, static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port & 0xFF)};
    expected.insert(expected.end(), c.addressBytes.begin(), c.addressBytes.end());
    EXPECT_EQ(sent[0].message.type, MessageType::connectionData);
    EXPECT_EQ(sent[0].message.payload, expected);
    EXPECT_EQ(sent[0].message.payloadSize(), 3 + c.addressBytes.size());
    EXPECT_TRUE(f.logs.hasExact(AppLogLevel::information, transport(),
                                "ConnectionManager: Sending socket address for { ConnectionCategory: Data }"));
}

// The IPv6 text is expanded to its full 16 bytes: 0xFD, fourteen zeros and 7.
INSTANTIATE_TEST_SUITE_P(Addresses, ConnectionDataTest,
                         testing::Values(AddressCase{"IPv4", "10.0.0.7", Bytes{10, 0, 0, 7}},
                                         AddressCase{"IPv6", "fd00::7",
                                                     Bytes{0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}},
                                         AddressCase{"NotAnAddress", "not-an-address", Bytes{}}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(ConnectionManagerTest, MissingAddressesTellTheDelegateForDataOnly) {
    // The start has already reported an address, so the checks compare against this count and not
    // against zero.
    const auto before = delegate->dataAddresses().size();
    // Called directly in the transport's place, which allows a missing address to be reported
    // while the listeners are running.
    run(manager->socketTransportDidUpdateAddress(std::nullopt, SocketConnectionCategory::slideImages));
    EXPECT_EQ(delegate->dataAddresses().size(), before);
    run(manager->socketTransportDidUpdateAddress(std::nullopt, SocketConnectionCategory::data));
    ASSERT_EQ(delegate->dataAddresses().size(), before + 1);
    EXPECT_EQ(delegate->dataAddresses().back(), std::nullopt);
}

TEST_F(ConnectionManagerTest, CategoryWithoutAnAddressIsLoggedAndOnlyDataTellsTheDelegate) {
    stop();  // no listener, so no address in either category
    for (const auto category : kAllSocketConnectionCategories) {
        SCOPED_TRACE(describe(category));
        const bool isData = category == SocketConnectionCategory::data;
        const auto before = delegate->dataAddresses().size();
        // Here the manager asks for the address itself and finds none, unlike the test above,
        // where the absence is reported to it.
        run(manager->sendSocketAddress(category));
        EXPECT_TRUE(logs.hasExact(AppLogLevel::information, transport(),
                                  "ConnectionManager: Socket address unavailable for " + describe(category)));
        // The slide image category adds nothing; the data category adds one entry, which has to be
        // empty.
        ASSERT_EQ(delegate->dataAddresses().size(), before + (isData ? 1 : 0));
        if (isData) {
            EXPECT_EQ(delegate->dataAddresses().back(), std::nullopt);
        }
    }
    EXPECT_TRUE(bluetooth->sent().empty());
}

// ---- transport states and the lifecycle ----

TEST_F(ConnectionManagerTest, StateReportsAreRecordedAndPassedOnAndSurviveARestart) {
    EXPECT_EQ(run(manager->transportState(TransportType::bluetooth)), TransportState::available());
    // A report has two effects: it is stored for later queries and passed on to the delegate
    // together with the transport it concerns.
    run(bluetooth->reportState(TransportState::poweredOff()));
    EXPECT_EQ(run(manager->transportState(TransportType::bluetooth)), TransportState::poweredOff());
    const auto states = delegate->states();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), std::make_pair(TransportState::poweredOff(), TransportType::bluetooth));
    // The stored state describes the transport and not the current run, so stopping and starting
    // must not set it back to a default.
    stop();
    start();
    EXPECT_EQ(run(manager->transportState(TransportType::bluetooth)), TransportState::poweredOff());
}

TEST_F(ConnectionManagerTest, InterfaceListsAndChoicesPassThrough) {
    // The start reported the interface list of the path.
    EXPECT_GT(delegate->interfaceUpdateCount(), 0u);
    // The warning is written by the socket transport, which shows that the manager passes the
    // choice on and leaves the check of the name to it.
    run(manager->selectNetworkInterface("wlan9"));
    EXPECT_TRUE(logs.hasExact(AppLogLevel::warning, LogChannel::network(),
                              "SocketTransport: Ignoring unavailable network interface selection; interface=wlan9"));
}

TEST_F(ConnectionManagerTest, StopUnbindsEveryPhoneAndForgetsTheirRegistrations) {
    auto wifiPhone = acceptWifiPhone(kPhone);
    acceptBluetoothPhone(kOtherPhone, kCentral);
    stop();
    EXPECT_EQ(bluetooth->stopCount(), 1);
    // With its delegate removed, the transport can no longer report anything to the stopped
    // manager.
    EXPECT_FALSE(bluetooth->hasDelegate());
    EXPECT_TRUE(wifiPhone.data.waitForClose());
    EXPECT_EQ(boundDevice(ConnectionId::bluetooth(kCentral)), std::nullopt);
    // A stop also clears the sequence entries, unlike the unsubscribe of one of several centrals.
    // A phone that returns afterwards begins with the number of its new connect request.
    EXPECT_EQ(lastReceived(kOtherPhone), std::nullopt);
    // Checked without waiting: the registrations have to be gone by the time the stop returns, not
    // some time later.
    EXPECT_FALSE(isRegistered(kPhone));
    EXPECT_FALSE(isRegistered(kOtherPhone));
    EXPECT_TRUE(logs.hasExact(AppLogLevel::information, transport(), "ConnectionManager: Stopping transports"));
    EXPECT_TRUE(logs.hasExact(AppLogLevel::information, transport(), "ConnectionManager: Transports stopped"));
    start();
    // The constructor's start was the first, so this one makes two and installs the delegate
    // again.
    EXPECT_EQ(bluetooth->startCount(), 2);
    EXPECT_TRUE(bluetooth->hasDelegate());
}

}  // namespace
}  // namespace vt
