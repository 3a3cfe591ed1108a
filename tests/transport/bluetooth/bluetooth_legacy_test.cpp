// The legacy text protocol of the Bluetooth transport: connect texts, the
// command table, cursor moves, per-central numbering and the slide text.
#include <gtest/gtest.h>

#include <ostream>

#include <bit>
#include <cmath>

#include "support/bluetooth_transport_harness.h"
#include "support/log_capture.h"
#include "transport/bluetooth/bluetooth_identifiers.h"
#include "transport/bluetooth/legacy_protocol.h"

namespace vt {
namespace {

namespace ids = bluetooth_ids;
using test::BluetoothTransportHarness;
using test::RecordingBluetoothDelegate;
using test::waitUntil;

const auto& channel() { return LogChannel::bluetooth(); }

// Reads eight bytes from `at`, most significant first: 3F F8 followed by six zero bytes gives 1.5.
// There is no bounds check, so callers assert the payload size beforehand.
double readDouble(const Bytes& b, std::size_t at) {
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < 8; ++i) bits = (bits << 8) | b[at + i];
    return std::bit_cast<double>(bits);
}

// The central is only created here, neither subscribed nor accepted, so these tests show what the
// transport does with writes from a phone it has not let in yet.
class BluetoothLegacyTest : public ::testing::Test {
protected:
    void SetUp() override {
        h.startAndPowerOn();
        central = h.peripheral->makeCentral();
    }

    // Writes `text` and waits until the transport has handled it.
    std::shared_ptr<const AttRequest> write(std::string_view text, bool answered = true,
                                            std::shared_ptr<const Central> from = nullptr) {
        // `answered` chooses between the characteristic written with response and the one without.
        // The returned request is the key for looking up its answers later.
        auto request = h.peripheral->write(from ? from : central,
                                           answered ? ids::legacyWrite() : ids::legacyWriteWithoutResponse(), text);
        // Without this wait, checks that nothing was received or answered could pass merely
        // because the write had not been handled yet.
        h.settle();
        return request;
    }

    // Declared before the harness, so it is constructed first and destroyed last and outlives the
    // transport it listens to.
    test::LogCapture logs;
    BluetoothTransportHarness h;
    std::shared_ptr<const Central> central;
};

// An empty connectsWithName means the text must be rejected. Only then are parts and oldVersion
// compared, with the log line; in accepted cases they have no effect.
struct ConnectCase {
    const char* name;
    const char* text;
    std::optional<std::string> connectsWithName;
    std::size_t parts;  // when rejected
    bool oldVersion;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const ConnectCase& c, std::ostream* os) { *os << c.name; }

class BluetoothLegacyConnectTest : public BluetoothLegacyTest, public ::testing::WithParamInterface<ConnectCase> {};

TEST_P(BluetoothLegacyConnectTest, ConnectTextConnectsOrIsRejected) {
    const auto& c = GetParam();
    // The delegate leaves the request undecided, so an answer seen below can only come from the
    // transport itself.
    h.delegate->setConnectPolicy(RecordingBluetoothDelegate::ConnectPolicy::ignore);
    auto request = write(c.text);
    if (c.connectsWithName) {
        ASSERT_TRUE(h.delegate->waitForReceivedCount(1));
        const auto received = h.delegate->received()[0];
        // A connect payload is the central's identifier followed directly by the name, with no
        // separator. An empty name leaves just the identifier, and the sequence number is 0.
        Bytes payload = central->identifier.data();
        payload.insert(payload.end(), c.connectsWithName->begin(), c.connectsWithName->end());
        EXPECT_EQ(received.message, (Message{0, MessageType::connect, payload}));
        EXPECT_TRUE(received.source.isLegacy());
        EXPECT_EQ(received.source.request(), request);
        // Left for the connection manager's decision.
        EXPECT_FALSE(h.peripheral->answer(*request));
    } else {
        // The write helper has already waited for the transport, so an empty list here means the
        // request was not passed on.
        EXPECT_TRUE(h.delegate->received().empty());
        EXPECT_TRUE(
            logs.hasExact(AppLogLevel::warning, channel(),
                          "BluetoothTransport: Rejecting malformed/incompatible legacy connect request; parts=" +
                              std::to_string(c.parts) + "; oldVersion=" + (c.oldVersion ? "true" : "false")))
            << logs.dump();
        EXPECT_EQ(h.peripheral->answer(*request), AttResult::writeNotPermitted);
    }
}

// The new form needs three parts with "1" as the second; "cr_2_Phone" has three but the wrong
// flag. The old form takes the name from part two and needs "1" as part five.
// "connect$split$P$split$$split$$split$1$split$z" has empty third and fourth parts and still
// connects, its sixth part being ignored, while the text ending in 0 has five parts and is refused
// for its flag.
INSTANTIATE_TEST_SUITE_P(
    Texts, BluetoothLegacyConnectTest,
    ::testing::Values(ConnectCase{"newForm", "cr_1_Ada's phone", "Ada's phone", 0, false},
                      ConnectCase{"newFormNameWithUnderscores", "cr_1_my_phone_2", "my_phone_2", 0, false},
                      ConnectCase{"newFormEmptyName", "cr_1_", "", 0, false},
                      ConnectCase{"newFormFlag2", "cr_2_Phone", std::nullopt, 3, false},
                      ConnectCase{"newFormTwoParts", "cr_1", std::nullopt, 2, false},
                      ConnectCase{"newFormNoSeparator", "cr", std::nullopt, 1, false},
                      ConnectCase{"oldForm", "connectX$split$Old phone$split$a$split$b$split$1", "Old phone", 0, true},
                      ConnectCase{"oldFormSixParts", "connect$split$P$split$$split$$split$1$split$z", "P", 0, true},
                      ConnectCase{"oldFormFourParts", "connectX$split$Old phone$split$a$split$b", std::nullopt, 4,
                                  true},
                      ConnectCase{"oldFormFlag0", "connect$split$P$split$a$split$b$split$0", std::nullopt, 5, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A write without response has no ATT reply, so the rejection may show only in the log. Replying
// anyway would break the protocol.
TEST_F(BluetoothLegacyTest, MalformedConnectWithoutResponseIsNotAnswered) {
    auto request = write("cr_1", false);
    EXPECT_TRUE(logs.hasExact(
        AppLogLevel::warning, channel(),
        "BluetoothTransport: Rejecting malformed/incompatible legacy connect request; parts=2; oldVersion=false"));
    EXPECT_TRUE(h.peripheral->answers(*request).empty());
    EXPECT_EQ(h.peripheral->answerViolations(), 0u);
}

struct CommandCase {
    const char* text;
    MessageType type;
};
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.text; }

class BluetoothLegacyCommandTest : public BluetoothLegacyTest, public ::testing::WithParamInterface<CommandCase> {};

// The number is 1 because this is the central's first command. Unlike a connect request, a command
// gets its success answer without a decision by the delegate.
TEST_P(BluetoothLegacyCommandTest, CommandBecomesItsMessageAndIsAnsweredAtOnce) {
    auto request = write(GetParam().text);
    ASSERT_TRUE(h.delegate->waitForReceivedCount(1));
    const auto received = h.delegate->received()[0];
    EXPECT_EQ(received.message, (Message{1, GetParam().type, std::nullopt}));
    EXPECT_EQ(received.source, ConnectionId::bluetooth(central->identifier));
    // The expected id above is built from the identifier alone, so the legacy mark is checked on
    // its own.
    EXPECT_TRUE(received.source.isLegacy());
    EXPECT_EQ(h.peripheral->answers(*request), std::vector<AttResult>{AttResult::success});
}

// The command text doubles as the test name, which works while commands consist of letters only.
// GoogleTest accepts just letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(
    Commands, BluetoothLegacyCommandTest,
    ::testing::Values(CommandCase{"lp", MessageType::startSlideshow},
                      CommandCase{"lcp", MessageType::startSlideshowFromCurrent},
                      CommandCase{"sp", MessageType::stopSlideshow}, CommandCase{"sr", MessageType::nextSlide},
                      CommandCase{"sl", MessageType::previousSlide}, CommandCase{"ws", MessageType::whiteScreen},
                      CommandCase{"bs", MessageType::blackScreen}, CommandCase{"tlp", MessageType::toggleLaserpointer},
                      CommandCase{"sll", MessageType::firstSlide}, CommandCase{"lmc", MessageType::leftClick},
                      CommandCase{"rmc", MessageType::rightClick}),
    [](const auto& info) { return std::string(info.param.text); });

TEST_F(BluetoothLegacyTest, TextsThatAreNotCommandsAreAnsweredAndIgnored) {
    // Commands match exactly, so a trailing blank, capitals or a line feed make them unknown. The
    // cursor texts fail on their numbers: "cds_1.5" has only one, "cds_ 1_2" has a leading blank,
    // "cds_1_2x" a trailing letter and "cds__2" an empty first number.
    for (const char* text : {"lp ", "LP", "sr\n", "cds_1.5", "cds_ 1_2", "cds_1_2x", "cds__2", "xyz"}) {
        auto request = write(text);
        EXPECT_EQ(h.peripheral->answers(*request), std::vector<AttResult>{AttResult::success}) << text;
    }
    EXPECT_TRUE(h.delegate->received().empty());
    EXPECT_TRUE(
        logs.hasExact(AppLogLevel::debug, channel(), "BluetoothTransport: Ignoring unknown legacy value; prefix=lp "));
    // Control characters from the phone never reach a log line as themselves.
    EXPECT_TRUE(logs.hasExact(AppLogLevel::debug, channel(),
                              "BluetoothTransport: Ignoring unknown legacy value; prefix=sr\\n"));
    // The prefix is the first 12 characters, not bytes.
    write("ééééééééééééééé", false);
    // "é" takes two bytes in UTF-8, so a limit of 12 bytes would have left only six of them.
    EXPECT_TRUE(logs.hasExact(AppLogLevel::debug, channel(),
                              "BluetoothTransport: Ignoring unknown legacy value; prefix=éééééééééééé"));
}

TEST_F(BluetoothLegacyTest, KeepAliveWordsAreSilent) {
    // The longer texts show that these words are recognised by how they begin, unlike commands,
    // which must match whole.
    for (const char* text : {"online", "online_42", "rn", "rnAnything"}) write(text);
    EXPECT_TRUE(h.delegate->received().empty());
    EXPECT_TRUE(
        logs.withPrefix(AppLogLevel::debug, channel(), "BluetoothTransport: Ignoring unknown legacy value").empty());
}

TEST_F(BluetoothLegacyTest, InvalidUtf8IsLoggedAndLeftUnanswered) {
    // The byte 0xFF cannot occur in UTF-8. The bytes go straight to the peripheral because the
    // fixture's helper takes text.
    auto request = h.peripheral->write(central, ids::legacyWrite(), Bytes{'s', 'r', 0xFF});
    // A write with no value at all is treated like undecodable bytes and logged with a length of
    // 0, not as an unknown text.
    auto empty = h.peripheral->write(central, ids::legacyWrite(), std::nullopt);
    h.settle();
    EXPECT_TRUE(logs.hasExact(AppLogLevel::warning, channel(),
                              "BluetoothTransport: Ignoring legacy write; payload is not valid UTF-8; bytes=3"));
    EXPECT_TRUE(logs.hasExact(AppLogLevel::warning, channel(),
                              "BluetoothTransport: Ignoring legacy write; payload is not valid UTF-8; bytes=0"));
    // Both writes used the characteristic with response, so the silence is the transport's choice
    // and not a property of the write.
    EXPECT_TRUE(h.peripheral->answers(*request).empty());
    EXPECT_TRUE(h.peripheral->answers(*empty).empty());
    EXPECT_TRUE(h.delegate->received().empty());
}

struct CursorCase {
    const char* name;
    const char* text;
    double dx;
    double dy;
};
void PrintTo(const CursorCase& c, std::ostream* os) { *os << c.name; }

class BluetoothLegacyCursorTest : public BluetoothLegacyTest, public ::testing::WithParamInterface<CursorCase> {};

// The payload is 16 bytes, dx in bytes 0 to 7 and dy in bytes 8 to 15. The size is asserted before
// readDouble, which would otherwise read past the end.
TEST_P(BluetoothLegacyCursorTest, CursorTextBecomesAMoveOfTwoBigEndianDoubles) {
    write(GetParam().text, false);
    ASSERT_TRUE(h.delegate->waitForReceivedCount(1));
    const auto message = h.delegate->received()[0].message;
    EXPECT_EQ(message.type, MessageType::moveCursor);
    ASSERT_TRUE(message.payload);
    ASSERT_EQ(message.payload->size(), 16u);
    EXPECT_EQ(readDouble(*message.payload, 0), GetParam().dx);
    EXPECT_EQ(readDouble(*message.payload, 8), GetParam().dy);
}

// The values are exact in binary, so the test can compare doubles with ==. "cds_3_4_5" gives 3 and
// 4 and drops the 5, and "+1e2" shows that a plus sign and an exponent are read.
INSTANTIATE_TEST_SUITE_P(Moves, BluetoothLegacyCursorTest,
                         ::testing::Values(CursorCase{"decimals", "cds_1.5_-2", 1.5, -2.0},
                                           CursorCase{"furtherPartsIgnored", "cds_3_4_5", 3.0, 4.0},
                                           CursorCase{"exponentAndSign", "cds_+1e2_-0.25", 100.0, -0.25},
                                           CursorCase{"anyFirstPart", "cdsX_7_8", 7.0, 8.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BluetoothLegacyTest, NonFiniteCursorMoveIsRefusedAndTakesNoNumber) {
    // These texts do parse as numbers, and "1e999" overflows to infinity. They therefore get a
    // warning of their own instead of the debug line for unknown values.
    for (const char* text : {"cds_inf_0", "cds_0_nan", "cds_1e999_0", "cds_-INFINITY_1"}) write(text, false);
    EXPECT_TRUE(h.delegate->received().empty());
    EXPECT_EQ(logs.countExact(AppLogLevel::warning, channel(),
                              "BluetoothTransport: Ignoring legacy cursor move; value is not finite"),
              4u);
    write("sr", false);
    ASSERT_TRUE(h.delegate->waitForReceivedCount(1));
    // The first accepted command still gets 1, which shows that the four refused moves used up no
    // numbers.
    EXPECT_EQ(h.delegate->received()[0].message.sequenceNumber, 1);
}

TEST_F(BluetoothLegacyTest, EachCentralHasItsOwnCounterResetAtItsConnect) {
    // The connect request further down stays undecided, so the restart of the counter is tied to
    // the request itself and not to its acceptance.
    h.delegate->setConnectPolicy(RecordingBluetoothDelegate::ConnectPolicy::ignore);
    auto other = h.peripheral->makeCentral();
    write("sr");
    write("sr");
    write("unknown");  // takes no number
    write("sl", true, other);
    write("sr");
    ASSERT_TRUE(h.delegate->waitForReceivedCount(4));
    auto received = h.delegate->received();
    EXPECT_EQ(received[0].message.sequenceNumber, 1);
    EXPECT_EQ(received[1].message.sequenceNumber, 2);
    EXPECT_EQ(received[2].message.sequenceNumber, 1);  // the other phone's first
    EXPECT_EQ(received[3].message.sequenceNumber, 3);

    // Reconnecting starts again: the connect carries 0 and the next command 1.
    write("cr_1_Phone");
    write("sr");
    ASSERT_TRUE(h.delegate->waitForReceivedCount(6));
    received = h.delegate->received();
    EXPECT_EQ(received[4].message.sequenceNumber, 0);
    EXPECT_EQ(received[4].message.type, MessageType::connect);
    EXPECT_EQ(received[5].message.sequenceNumber, 1);
    // The other phone had used 1 and now gets 2: the reconnect restarted only the counter of the
    // central that sent it.
    write("sl", true, other);
    ASSERT_TRUE(h.delegate->waitForReceivedCount(7));
    EXPECT_EQ(h.delegate->received()[6].message.sequenceNumber, 2);
}

TEST_F(BluetoothLegacyTest, CounterWrapsFrom65535ToZero) {
    // Drive the central's counter to the top without 65,535 round trips through the delegate.
    h.delegate->setConnectPolicy(RecordingBluetoothDelegate::ConnectPolicy::ignore);
    // Write n gets the number n modulo 65536, so it takes 65536 writes to see the wrap: index
    // 65534 carries 65535 and index 65535 carries 0.
    std::vector<std::tuple<std::shared_ptr<const Central>, Uuid, std::optional<Bytes>>> writes(
        65536, {central, ids::legacyWriteWithoutResponse(), toBytes("sr")});
    h.peripheral->writeAll(writes);
    ASSERT_TRUE(h.delegate->waitForReceivedCount(65536));
    const auto received = h.delegate->received();
    EXPECT_EQ(received[0].message.sequenceNumber, 1);
    EXPECT_EQ(received[65534].message.sequenceNumber, 65535);
    // After a wrap a command carries 0 just as a connect does, so the number alone does not
    // identify a connect; the message type does.
    EXPECT_EQ(received[65535].message.sequenceNumber, 0);
}

TEST_F(BluetoothLegacyTest, SlideInfoBecomesTheLegacyTextOfTheSlideCount) {
    auto legacy = h.acceptedCentral(true);
    const auto id = legacy->identifier;
    // The first two bytes are a big-endian number, written in decimal before "$EOI$". The next two
    // do not appear in the text, and the remaining bytes are the note: 00 05 00 02 'H' 'i' becomes
    // "5$EOI$Hi". Without a note the text ends at the separator.
    h.send(Message{1, MessageType::slideInfoChanged, Bytes{0x00, 0x05, 0x00, 0x02, 'H', 'i'}});
    h.send(Message{2, MessageType::slideInfoChanged, Bytes{0x00, 0x05, 0x00, 0x02}});
    h.send(Message{3, MessageType::slideInfoChanged, Bytes{0x01, 0x00, 0x00, 0x02, 0xC3}});  // the note is not UTF-8
    // Three bytes are too few for the four-byte head, so no legacy text is sent. The name change
    // that follows has no legacy text either, which leaves three texts from five messages.
    h.send(Message{4, MessageType::slideInfoChanged, Bytes{0x00, 0x05, 0x00}});
    h.send(Message{5, MessageType::presentationNameChanged, toBytes("Deck")});
    ASSERT_TRUE(h.peripheral->waitForWholeCount(id, ids::legacyNotify(), 3));
    // The wait above ends at the third text; settling afterwards gives an unwanted fourth the
    // chance to show up before the count is checked.
    h.settle();
    const auto texts = h.peripheral->receivedWhole(id, ids::legacyNotify());
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(toString(texts[0]), "5$EOI$Hi");
    EXPECT_EQ(toString(texts[1]), "5$EOI$");
    // 01 00 is 256, which would come out as 1 if the bytes were read in the wrong order. The lone
    // 0xC3 starts a two-byte character that never ends, so the note is dropped but the number is
    // still sent.
    EXPECT_EQ(toString(texts[2]), "256$EOI$");
    EXPECT_TRUE(logs.hasExact(AppLogLevel::warning, channel(),
                              "BluetoothTransport: Skipping legacy slide info; malformed payload; bytes=3"));
    EXPECT_EQ(
        logs.countExact(AppLogLevel::debug, channel(), "BluetoothTransport: Sent Legacy EOM; resetting send state"),
        3u);
    // The current stream carried all five messages to it as well.
    EXPECT_EQ(h.peripheral->receivedWhole(id, ids::notify()).size(), 5u);
}

TEST_F(BluetoothLegacyTest, OnlyTheNewestSlideTextWaitsBehindTheOneBeingSent) {
    auto legacy = h.acceptedCentral(true);
    const auto id = legacy->identifier;
    // Room for the current stream's frame and marker, and the first legacy piece.
    h.peripheral->setTransmitCapacity(3);
    // Long enough that a slide text does not fit in one piece, so sending can stall in the middle
    // of it.
    const std::string note(30, 'n');
    // `count` serves as both the sequence number and the low byte of the slide number, so each
    // text shows which message it came from.
    auto info = [&](std::uint8_t count) {
        Bytes payload{0x00, count, 0x00, 0x01};
        payload.insert(payload.end(), note.begin(), note.end());
        return Message{count, MessageType::slideInfoChanged, payload};
    };
    h.send(info(4));  // being sent: its first legacy piece went out
    // With no room at all, the next three messages have to queue behind the half-sent text.
    h.peripheral->setTransmitCapacity(0);
    h.send(info(5));
    h.send(info(6));
    h.send(info(7));
    // The capacity is raised before freeSpace is called, so that sending finds room when it
    // resumes.
    h.peripheral->setTransmitCapacity(SIZE_MAX);
    h.peripheral->freeSpace();
    ASSERT_TRUE(h.peripheral->waitForWholeCount(id, ids::legacyNotify(), 2));
    h.settle();
    const auto texts = h.peripheral->receivedWhole(id, ids::legacyNotify());
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(toString(texts[0]), "4$EOI$" + note);
    // Text 4 is finished because a piece of it had already left, and a cut would garble the
    // stream. Of the waiting texts 5, 6 and 7 only the last is sent, since each newer one replaces
    // the one before.
    EXPECT_EQ(toString(texts[1]), "7$EOI$" + note);
}

// Empty parts must be kept because the parts are checked by position and number. The new form
// stops after two splits so that a name may contain underscores, while the old form splits at each
// separator, and a trailing one yields a final empty part.
TEST(LegacyProtocolTest, ConnectPartsKeepEmptyPartsAndTheNewFormSplitsTwiceAtMost) {
    EXPECT_EQ(legacyConnectRequestParts(false, "cr_1_a_b"), (std::vector<std::string>{"cr", "1", "a_b"}));
    EXPECT_EQ(legacyConnectRequestParts(false, "cr__"), (std::vector<std::string>{"cr", "", ""}));
    EXPECT_EQ(legacyConnectRequestParts(true, "connect$split$$split$x$split$"),
              (std::vector<std::string>{"connect", "", "x", ""}));
}

TEST(LegacyProtocolTest, NumbersReadInTheCLocaleWithTheWholeTextConsumed) {
    EXPECT_EQ(parseLegacyNumber("1.5"), 1.5);
    EXPECT_EQ(parseLegacyNumber("-2"), -2.0);
    EXPECT_EQ(parseLegacyNumber("0x10"), 16.0);
    // Leading blanks and tabs are refused although strtod would skip them, and a decimal comma is
    // refused whatever the locale of the machine.
    for (const char* text : {"", " 1", "1,5", "1.5 ", "abc", "\t2"}) EXPECT_FALSE(parseLegacyNumber(text)) << text;
    // The explicit length of 3 carries the text past its embedded null; a plain C string would end
    // there and read as "1". The literal is split because "\02" would be read as a single octal
    // escape.
    EXPECT_FALSE(
        parseLegacyNumber(std::string_view("1\0"
                                           "2",
                                           3)));
}

}  // namespace
}  // namespace vt
