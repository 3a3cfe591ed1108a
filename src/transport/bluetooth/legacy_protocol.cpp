#include "transport/bluetooth/legacy_protocol.h"

#include <array>
#include <bit>
#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <utility>

#include "core/text.h"

namespace vt {

namespace {

constexpr std::string_view kOldConnectPrefix = "connect";
constexpr std::string_view kNewConnectPrefix = "cr";
constexpr std::string_view kOldSeparator = "$split$";
constexpr std::string_view kNewSeparator = "_";
// The old form is "connect$split$<name>$split$...$split$1"; the new "cr_1_<name>".
constexpr std::size_t kOldMinimumParts = 5;
constexpr std::size_t kOldFlagPart = 4;
constexpr std::size_t kOldNamePart = 1;
constexpr std::size_t kNewMinimumParts = 3;
constexpr std::size_t kNewFlagPart = 1;
constexpr std::size_t kNewNamePart = 2;
constexpr std::string_view kCompatibleFlag = "1";
constexpr std::string_view kCursorPrefix = "cds";

constexpr std::array<std::pair<std::string_view, MessageType>, 11> kCommands{{
    {"lp", MessageType::startSlideshow},
    {"lcp", MessageType::startSlideshowFromCurrent},
    {"sp", MessageType::stopSlideshow},
    {"sr", MessageType::nextSlide},
    {"sl", MessageType::previousSlide},
    {"ws", MessageType::whiteScreen},
    {"bs", MessageType::blackScreen},
    {"tlp", MessageType::toggleLaserpointer},
    {"sll", MessageType::firstSlide},
    {"lmc", MessageType::leftClick},
    {"rmc", MessageType::rightClick},
}};

// Splits at `separator`, empty parts kept, at most `maxSplits` times.
std::vector<std::string> split(std::string_view text, std::string_view separator,
                               std::size_t maxSplits = std::string_view::npos) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (parts.size() < maxSplits) {
        const auto at = text.find(separator, start);
        if (at == std::string_view::npos) break;
        parts.emplace_back(text.substr(start, at - start));
        start = at + separator.size();
    }
    parts.emplace_back(text.substr(start));
    return parts;
}

// The C locale, made once: the phone always writes "." as its decimal separator.
locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

void appendDouble(Bytes& out, double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(bits >> shift));
}

}  // namespace

bool isValidUtf8(std::string_view text) { return sanitizedUtf8(text) == text; }

std::vector<std::string> legacyConnectRequestParts(bool oldVersion, std::string_view text) {
    return oldVersion ? split(text, kOldSeparator) : split(text, kNewSeparator, 2);
}

bool isLegacyConnectText(std::string_view text) {
    return text.starts_with(kNewConnectPrefix) || text.starts_with(kOldConnectPrefix);
}

bool isLegacyKeepAlive(std::string_view text) { return text.starts_with("online") || text.starts_with("rn"); }

LegacyConnectText parseLegacyConnectText(std::string_view text) {
    LegacyConnectText result;
    result.isOldVersion = text.starts_with(kOldConnectPrefix);
    const auto parts = legacyConnectRequestParts(result.isOldVersion, text);
    result.partCount = parts.size();
    const auto minimum = result.isOldVersion ? kOldMinimumParts : kNewMinimumParts;
    const auto flag = result.isOldVersion ? kOldFlagPart : kNewFlagPart;
    const auto name = result.isOldVersion ? kOldNamePart : kNewNamePart;
    if (parts.size() >= minimum && parts[flag] == kCompatibleFlag) result.name = parts[name];
    return result;
}

std::optional<double> parseLegacyNumber(std::string_view text) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
    const std::string terminated(text);  // strtod reads up to a NUL; a NUL inside is left unconsumed
    char* end = nullptr;
    const double value = strtod_l(terminated.c_str(), &end, cLocale());
    if (end != terminated.c_str() + terminated.size()) return std::nullopt;
    return value;
}

LegacyCommandParse parseLegacyCommand(std::string_view text) {
    LegacyCommandParse result;
    for (const auto& [word, type] : kCommands) {
        if (text == word) {
            result.command = LegacyCommand{type, std::nullopt};
            return result;
        }
    }
    if (!text.starts_with(kCursorPrefix)) return result;
    const auto parts = split(text, kNewSeparator);
    if (parts.size() < 3) return result;
    const auto dx = parseLegacyNumber(parts[1]);
    const auto dy = parseLegacyNumber(parts[2]);
    if (!dx || !dy) return result;
    if (!std::isfinite(*dx) || !std::isfinite(*dy)) {
        result.refusedNonFinite = true;
        return result;
    }
    Bytes payload;
    payload.reserve(16);
    appendDouble(payload, *dx);
    appendDouble(payload, *dy);
    result.command = LegacyCommand{MessageType::moveCursor, std::move(payload)};
    return result;
}

std::optional<std::string> legacySlideInfoText(ByteView payload) {
    if (payload.size() < 4) return std::nullopt;
    const unsigned slideCount = (static_cast<unsigned>(payload[0]) << 8) | payload[1];
    auto note = toString(payload.subspan(4));
    if (!isValidUtf8(note)) note.clear();
    return std::to_string(slideCount) + "$EOI$" + note;
}

}  // namespace vt
