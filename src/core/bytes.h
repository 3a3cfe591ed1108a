#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView asBytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }
inline Bytes toBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline std::string toString(ByteView b) { return std::string(b.begin(), b.end()); }

// Big-endian codecs for protocol fields. Readers take exactly their width and
// log a warning on the "general" channel for any other count.
Bytes uint16Data(std::uint16_t value);
void appendUint16(Bytes& out, std::uint16_t value);
std::optional<std::uint16_t> uint16FromData(ByteView data);
Bytes uint64Data(std::uint64_t value);
std::optional<std::uint64_t> uint64FromData(ByteView data);

// RFC 1982 serial comparison with SERIAL_BITS 16: true when `self` is not newer
// than `x`. A difference of exactly half the range is undefined by the RFC; it is
// logged as an error and reads as "newer" (false).
bool isSerialLessThanOrEqual(std::uint16_t self, std::uint16_t x);

}  // namespace vt
