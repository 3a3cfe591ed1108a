/*
 * Pins the byte layout of Message, the fixed-width integer and UUID conversions, and the
 * wrap-around comparison of 16-bit numbers. Expected results are mostly literal bytes, so matching
 * mistakes in an encoder and its decoder can't cancel out in a round trip. Captured logs are part
 * of the contract: decoding a bad message stays silent, while a conversion given the wrong number
 * of bytes returns nothing and logs a warning.
 */
#include "core/message.h"

#include <gtest/gtest.h>

#include "core/bytes.h"
#include "core/uuid.h"
#include "support/log_capture.h"

namespace vt {
namespace {

struct DecodeCase {
    // Becomes the suffix of the test name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    Bytes input;
    std::optional<Message> expected;
};

class MessageDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(MessageDecodeTest, Decodes) {
    test::LogCapture logs;
    const auto& c = GetParam();
    EXPECT_EQ(Message::decode(c.input), c.expected);
    EXPECT_TRUE(logs.entries().empty()) << "the decoder logs nothing; its callers log the drop";
}

// A message is two big-endian bytes of sequence number, one type byte and the payload. FF FF 15 00
// 0C is thus number 65535, type 0x15 = 21, the highest valid code, and payload 00 0C; 0x16 = 22 is
// the first code refused. Exactly three bytes mean an absent payload, not an empty one.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageDecodeTest,
    ::testing::Values(
        DecodeCase{"nextSlideWithoutPayload", {0x00, 0x07, 0x0A}, Message{7, MessageType::nextSlide, std::nullopt}},
        DecodeCase{"twoBytesTooShort", {0x00, 0x07}, std::nullopt}, DecodeCase{"emptyInput", {}, std::nullopt},
        DecodeCase{"typeCode22Invalid", {0x00, 0x01, 0x16}, std::nullopt},
        DecodeCase{"typeCode255Invalid", {0x00, 0x01, 0xFF}, std::nullopt},
        DecodeCase{"lastValidType",
                   {0xFF, 0xFF, 0x15, 0x00, 0x0C},
                   Message{0xFFFF, MessageType::jumpToSlide, Bytes{0x00, 0x0C}}},
        DecodeCase{"firstType", {0x00, 0x00, 0x00}, Message{0, MessageType::keepAlive, std::nullopt}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MessageTest, EncodesBigEndianHeaderThenPayloadAndRoundTrips) {
    const Message m{0x1234, MessageType::jumpToSlide, Bytes{0x00, 0x0C}};
    EXPECT_EQ(m.encode(), (Bytes{0x12, 0x34, 0x15, 0x00, 0x0C}));
    EXPECT_EQ(Message::decode(m.encode()), m);
}

// An empty payload doesn't survive a round trip: both forms encode to three bytes, and the decoder
// turns those into an absent payload.
TEST(MessageTest, EmptyPayloadHasTheWireFormOfNoPayload) {
    const Message withEmpty{9, MessageType::connect, Bytes{}};
    EXPECT_EQ(withEmpty.encode(), (Bytes{0x00, 0x09, 0x01}));
    const auto decoded = Message::decode(withEmpty.encode());
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->payload.has_value());
    EXPECT_EQ(withEmpty.description(), decoded->description());
}

TEST(MessageTest, DecoderCopiesFromAnOffsetIntoALargerBuffer) {
    Bytes buffer{0xAA, 0xBB, 0x00, 0x05, 0x07, 0x01, 0x02};
    const auto m = Message::decode(ByteView(buffer).subspan(2));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->sequenceNumber, 5);
    EXPECT_EQ(m->type, MessageType::slideImage);
    // Index 5 is the first payload byte: two skipped bytes and a three-byte header come before it.
    buffer[5] = 0xFF;  // the payload is a copy
    EXPECT_EQ(*m->payload, (Bytes{0x01, 0x02}));
}

TEST(MessageTest, TextForms) {
    EXPECT_EQ((Message{7, MessageType::nextSlide, std::nullopt}).description(),
              "{ Message: seq=7; type={ MessageType: 10 }; payloadSize=0 }");
    // Parentheses make 12 zero bytes; braces would make one byte of value 12.
    EXPECT_EQ((Message{300, MessageType::slideImage, Bytes(12)}).description(),
              "{ Message: seq=300; type={ MessageType: 7 }; payloadSize=12 }");
    EXPECT_EQ(describe(MessageType::jumpToSlide), "{ MessageType: 21 }");
}

TEST(MessageTest, EveryCodeBelow22MapsToTheCaseAtThatPosition) {
    // The counter is wider than a byte, since a std::uint8_t would wrap from 255 to 0 and the loop
    // would not end.
    for (unsigned code = 0; code < 256; ++code) {
        const auto type = messageTypeFromRaw(static_cast<std::uint8_t>(code));
        if (code < 22) {
            ASSERT_TRUE(type) << code;
            EXPECT_EQ(static_cast<unsigned>(*type), code);
        } else {
            EXPECT_FALSE(type) << code;
        }
    }
}

TEST(ByteCodecTest, Uint16) {
    test::LogCapture logs;
    EXPECT_EQ(uint16Data(0x1234), (Bytes{0x12, 0x34}));
    EXPECT_EQ(uint16FromData(Bytes{0x12, 0x34}), 0x1234);
    // Too short and too long both fail: the size must match exactly, and each failure adds one
    // warning, in call order.
    EXPECT_EQ(uint16FromData(Bytes{0x12}), std::nullopt);
    EXPECT_EQ(uint16FromData(Bytes{0x12, 0x34, 0x56}), std::nullopt);
    const auto entries = logs.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].text, "UInt16: Failed to convert data to UInt16; data size not matching: 1");
    EXPECT_EQ(entries[1].text, "UInt16: Failed to convert data to UInt16; data size not matching: 3");
    EXPECT_EQ(entries[0].level, AppLogLevel::warning);
    EXPECT_EQ(entries[1].level, AppLogLevel::warning);
    EXPECT_EQ(entries[0].category, "general");
    EXPECT_EQ(entries[0].type, SystemLogSink::EntryType::error);  // warnings map to the error type
}

TEST(ByteCodecTest, Uint64) {
    test::LogCapture logs;
    EXPECT_EQ(uint64FromData(Bytes{0, 0, 0, 0, 0, 0, 1, 0}), 256u);
    EXPECT_EQ(uint64FromData(uint64Data(0x0102030405060708ULL)), 0x0102030405060708ULL);
    EXPECT_EQ(uint64FromData(Bytes(7)), std::nullopt);
    EXPECT_EQ(logs.entries().size(), 1u) << logs.dump();
    EXPECT_TRUE(logs.hasExact(AppLogLevel::warning, LogChannel::general(),
                              "UInt64: Failed to convert data to UInt64; data size not matching: 7"))
        << logs.dump();
}

TEST(ByteCodecTest, UuidBytesFollowTheCanonicalText) {
    test::LogCapture logs;
    // Lower case is accepted on input, but the text form is upper case. The bytes follow the text
    // from left to right: E6 first, 5F last.
    const auto u = Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->data().front(), 0xE6);
    EXPECT_EQ(u->data().back(), 0x5F);
    EXPECT_EQ(u->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(Uuid::fromData(u->data()), u);
    EXPECT_EQ(Uuid::fromData(Bytes(15)), std::nullopt);
    EXPECT_EQ(Uuid::fromData(Bytes(17)), std::nullopt);
    EXPECT_EQ(logs.texts(),
              (std::vector<std::string>{"UUID: Failed to convert data to uuid; data size not matching: 15",
                                        "UUID: Failed to convert data to uuid; data size not matching: 17"}));
    EXPECT_EQ(logs.withPrefix(AppLogLevel::warning, LogChannel::general(), "UUID: Failed to convert").size(), 2u);
    EXPECT_FALSE(Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5"));
    EXPECT_FALSE(Uuid::parse("e621e1f8xc36c-495a-93fc-0c247a3e6e5f"));
}

TEST(ByteCodecTest, RandomUuidsAreVersion4AndDistinct) {
    const auto a = Uuid::random();
    const auto b = Uuid::random();
    EXPECT_NE(a, b);
    // The high half of byte 6 holds the version, 4, and the top two bits of byte 8 are 10, so that
    // byte lies between 0x80 and 0xBF.
    EXPECT_EQ(a.bytes()[6] >> 4, 4);
    EXPECT_EQ(a.bytes()[8] & 0xC0, 0x80);
}

struct SerialCase {
    std::uint16_t self;
    std::uint16_t x;
    bool expected;
    // True when the two numbers are exactly 32768 apart, where RFC 1982 leaves the order
    // undefined; the comparison then answers false and logs once.
    bool logsHalfRange;
};

class SerialComparisonTest : public ::testing::TestWithParam<SerialCase> {};

TEST_P(SerialComparisonTest, FollowsRfc1982) {
    test::LogCapture logs;
    const auto c = GetParam();
    EXPECT_EQ(isSerialLessThanOrEqual(c.self, c.x), c.expected);
    if (c.logsHalfRange) {
        const auto entries = logs.entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].text,
                  "UInt16: Undefined behavior in RFC 1982 comparison: Difference of numbers is exactly half the "
                  "range; self=" +
                      std::to_string(c.self) + ", x=" + std::to_string(c.x));
        EXPECT_EQ(entries[0].category, "general");
    } else {
        EXPECT_TRUE(logs.entries().empty());
    }
}

// What counts is the forward distance (x - self) mod 65536: the answer is true from 0 to 32767.
// From 65535 to 0 it is 1, so true; from 0 to 65535 it is 65535, so false; from 32769 to 0 it is
// 32767, still true. Between 32768 and 0 it is 32768 both ways, so neither counts as less than or
// equal to the other.
INSTANTIATE_TEST_SUITE_P(Cases, SerialComparisonTest,
                         ::testing::Values(SerialCase{5, 5, true, false}, SerialCase{5, 10, true, false},
                                           SerialCase{10, 5, false, false}, SerialCase{0, 65535, false, false},
                                           SerialCase{65535, 0, true, false}, SerialCase{32768, 0, false, true},
                                           SerialCase{0, 32768, false, true}, SerialCase{1, 32768, true, false},
                                           SerialCase{32769, 0, true, false}));

}  // namespace
}  // namespace vt
