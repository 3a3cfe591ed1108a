/*
 * Splits 16- and 64-bit integers into bytes and rebuilds them by shifting, so the result doesn't
 * depend on the host's byte order. The decoders answer a wrong length with nullopt, and one helper
 * orders 16-bit counters that wrap around.
 */
#include "core/bytes.h"

#include "core/log.h"

namespace vt {

Bytes uint16Data(std::uint16_t value) {
    return {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value & 0xFF)};
}

void appendUint16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

std::optional<std::uint16_t> uint16FromData(ByteView data) {
    if (data.size() != 2) {
        LogChannel::general().log(
            AppLogLevel::warning,
            "UInt16: Failed to convert data to UInt16; data size not matching: " + std::to_string(data.size()));
        return std::nullopt;
    }
    return static_cast<std::uint16_t>((data[0] << 8) | data[1]);
}

Bytes uint64Data(std::uint64_t value) {
    Bytes out(8);
    // Filled from the back: the lowest byte lands at index 7, then the shift brings down the next.
    for (int i = 7; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value & 0xFF);
        value >>= 8;
    }
    return out;
}

std::optional<std::uint64_t> uint64FromData(ByteView data) {
    if (data.size() != 8) {
        LogChannel::general().log(
            AppLogLevel::warning,
            "UInt64: Failed to convert data to UInt64; data size not matching: " + std::to_string(data.size()));
        return std::nullopt;
    }
    std::uint64_t value = 0;
    // Each step moves the earlier bytes up by eight bits, so the first byte ends up highest.
    for (auto byte : data) value = (value << 8) | byte;
    return value;
}

bool isSerialLessThanOrEqual(std::uint16_t self, std::uint16_t x) {
    // The cast makes the subtraction wrap at 65536: self=65535, x=1 gives 2, so true; self=1,
    // x=65535 gives 65534, above 0x7FFF, so false.
    const auto d = static_cast<std::uint16_t>(x - self);
    if (d == 0x8000) {
        LogChannel::general().log(
            AppLogLevel::error,
            "UInt16: Undefined behavior in RFC 1982 comparison: Difference of numbers is exactly half the range; "
            "self=" +
                std::to_string(self) + ", x=" + std::to_string(x));
        return false;
    }
    return d <= 0x7FFF;
}

}  // namespace vt
