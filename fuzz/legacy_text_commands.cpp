// Fuzz target: the legacy Bluetooth text protocol. Whatever the text, parsing
// never crashes; a connect text's name is one of its parts; a cursor command
// carries two finite big-endian doubles; the slide text starts with the count.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/text.h"
#include "transport/bluetooth/legacy_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vt;
    const std::string text(reinterpret_cast<const char*>(data), size);

    if (isLegacyConnectText(text)) {
        const auto connect = parseLegacyConnectText(text);
        const auto parts = legacyConnectRequestParts(connect.isOldVersion, text);
        if (parts.size() != connect.partCount || parts.empty()) std::abort();
        if (connect.name && std::find(parts.begin(), parts.end(), *connect.name) == parts.end()) std::abort();
        if (!connect.isOldVersion && parts.size() > 3) std::abort();
    }

    const auto parsed = parseLegacyCommand(text);
    if (parsed.command && parsed.refusedNonFinite) std::abort();
    if (parsed.command && parsed.command->type == MessageType::moveCursor) {
        const auto& payload = *parsed.command->payload;
        if (payload.size() != 16) std::abort();
        for (std::size_t at : {0u, 8u}) {
            std::uint64_t bits = 0;
            for (std::size_t i = 0; i < 8; ++i) bits = (bits << 8) | payload[at + i];
            if (!std::isfinite(std::bit_cast<double>(bits))) std::abort();
        }
    } else if (parsed.command && parsed.command->payload) {
        std::abort();
    }

    if (const auto slide = legacySlideInfoText(ByteView(data, size))) {
        const unsigned count = size >= 2 ? (static_cast<unsigned>(data[0]) << 8) | data[1] : 0;
        if (!slide->starts_with(std::to_string(count) + "$EOI$")) std::abort();
        if (!isValidUtf8(*slide)) std::abort();
    } else if (size >= 4) {
        std::abort();
    }
    (void)logSafeText(text);
    return 0;
}
