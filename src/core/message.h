#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/bytes.h"

namespace vt {

// One-byte message code; a case's code is its position. Codes 22-255 are invalid.
enum class MessageType : std::uint8_t {
    keepAlive = 0,
    connect = 1,
    connectionData = 2,
    observePresentation = 3,
    presentationStateChanged = 4,
    presentationNameChanged = 5,
    slideInfoChanged = 6,
    slideImage = 7,
    showKeynoteWarning = 8,
    previousSlide = 9,
    nextSlide = 10,
    startSlideshow = 11,
    startSlideshowFromCurrent = 12,
    stopSlideshow = 13,
    firstSlide = 14,
    whiteScreen = 15,
    blackScreen = 16,
    toggleLaserpointer = 17,
    moveCursor = 18,
    rightClick = 19,
    leftClick = 20,
    jumpToSlide = 21,
};

inline constexpr std::uint8_t kMessageTypeCount = 22;

std::optional<MessageType> messageTypeFromRaw(std::uint8_t raw);
// "{ MessageType: <code> }"
std::string describe(MessageType type);

// One protocol message, the same on every transport.
// Wire form: sequence number (2 bytes, big-endian), type code (1 byte), payload.
struct Message {
    static constexpr std::size_t kHeaderSize = 3;

    std::uint16_t sequenceNumber = 0;
    MessageType type = MessageType::keepAlive;
    std::optional<Bytes> payload;

    // Fewer than 3 bytes or an unknown type code give no value; an empty payload reads as absent.
    static std::optional<Message> decode(ByteView data);
    Bytes encode() const;
    std::size_t payloadSize() const { return payload ? payload->size() : 0; }
    // "{ Message: seq=<n>; type={ MessageType: <code> }; payloadSize=<n> }"
    std::string description() const;

    friend bool operator==(const Message&, const Message&) = default;
};

}  // namespace vt
