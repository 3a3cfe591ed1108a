#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"

namespace vt {

// A 128-bit identifier; its bytes are in the order of the canonical text.
class Uuid {
public:
    using Storage = std::array<std::uint8_t, 16>;

    constexpr Uuid() = default;
    explicit constexpr Uuid(const Storage& bytes) : bytes_(bytes) {}

    // A version 4 identifier from the operating system's cryptographic source.
    static Uuid random();
    // Parses the 36-character canonical text, either case.
    static std::optional<Uuid> parse(std::string_view text);
    // From exactly 16 bytes; any other count logs a warning and gives no value.
    static std::optional<Uuid> fromData(ByteView data);

    const Storage& bytes() const { return bytes_; }
    Bytes data() const { return Bytes(bytes_.begin(), bytes_.end()); }
    // Canonical text in upper case, e.g. "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
    std::string uuidString() const;

    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    Storage bytes_{};
};

// Fills `out` from the cryptographic source; aborts only if the kernel cannot supply randomness.
void secureRandomBytes(std::uint8_t* out, std::size_t count);

}  // namespace vt

template <>
struct std::hash<vt::Uuid> {
    std::size_t operator()(const vt::Uuid& u) const noexcept {
        std::size_t h = 1469598103934665603ULL;
        for (auto b : u.bytes()) h = (h ^ b) * 1099511628211ULL;
        return h;
    }
};
