#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "core/message.h"

namespace vt {

// The text protocol of older phone apps, as pure functions the transport and the fuzzers share.

// True when `text` is well-formed UTF-8.
bool isValidUtf8(std::string_view text);

// legacyConnectRequestParts: the old form ("connect...") split at every "$split$", the new form
// ("cr...") at the first two "_"; empty parts kept.
std::vector<std::string> legacyConnectRequestParts(bool oldVersion, std::string_view text);

// A connect text's name when it is well formed; otherwise the number of parts it had.
struct LegacyConnectText {
    bool isOldVersion = false;
    std::size_t partCount = 0;
    std::optional<std::string> name;  // present exactly when the request is valid
};
LegacyConnectText parseLegacyConnectText(std::string_view text);
bool isLegacyConnectText(std::string_view text);
// "online..." and "rn..." keep the link alive and carry nothing.
bool isLegacyKeepAlive(std::string_view text);

// A command text turned into a message type and payload (no sequence number yet).
struct LegacyCommand {
    MessageType type = MessageType::keepAlive;
    std::optional<Bytes> payload;
};
struct LegacyCommandParse {
    std::optional<LegacyCommand> command;
    // A cursor text whose numbers read as infinite or not a number: refused, never moved.
    bool refusedNonFinite = false;
};
LegacyCommandParse parseLegacyCommand(std::string_view text);

// The number as strtod reads it in the C locale: no leading white space, the whole text consumed.
std::optional<double> parseLegacyNumber(std::string_view text);

// "<slide count>$EOI$<note>" from a slideInfoChanged payload; none when shorter than 4 bytes.
std::optional<std::string> legacySlideInfoText(ByteView payload);

}  // namespace vt
