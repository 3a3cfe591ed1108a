/*
 * Creates, parses and prints 128-bit identifiers, and supplies the random bytes for new ones.
 * Parsing and printing use the same byte order and dash positions, so text from uuidString parses
 * back to the same value. Malformed text or data of the wrong size gives an empty optional, while
 * a lack of randomness ends the process.
 */
#include "core/uuid.h"

#include <openssl/rand.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

#include "core/log.h"

namespace vt {

void secureRandomBytes(std::uint8_t* out, std::size_t count) {
    if (count == 0) return;
    if (RAND_bytes(out, static_cast<int>(count)) == 1) return;
    // Fall back to the kernel directly; getrandom blocks only until the pool is seeded.
    std::size_t done = 0;
    // getrandom may deliver fewer bytes than asked, so the loop continues from `done`; a call
    // interrupted by a signal is simply repeated.
    while (done < count) {
        const auto n = getrandom(out + done, count - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::abort();  // no safe way to continue without randomness
        }
        done += static_cast<std::size_t>(n);
    }
}

Uuid Uuid::random() {
    Storage b;
    secureRandomBytes(b.data(), b.size());
    // Only the high four bits change: AB becomes 4B, so the third group of the text starts with 4.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return Uuid(b);
}

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    Storage b{};
    std::size_t byte = 0;
    for (std::size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        // Groups have even lengths (8-4-4-4-12), so a pair never starts on a dash position or
        // reaches past index 35. A misplaced dash fails as a non-hex digit.
        const int hi = hexValue(text[i]);
        const int lo = hexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        b[byte++] = static_cast<std::uint8_t>(hi << 4 | lo);
        i += 2;
    }
    return Uuid(b);
}

std::optional<Uuid> Uuid::fromData(ByteView data) {
    if (data.size() != 16) {
        LogChannel::general().log(
            AppLogLevel::warning,
            "UUID: Failed to convert data to uuid; data size not matching: " + std::to_string(data.size()));
        return std::nullopt;
    }
    Storage b;
    std::copy(data.begin(), data.end(), b.begin());
    return Uuid(b);
}

std::string Uuid::uuidString() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        // Dashes precede bytes 4, 6, 8 and 10, which puts them at text positions 8, 13, 18 and 23,
        // where parse expects them.
        if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
        s.push_back(digits[bytes_[i] >> 4]);
        s.push_back(digits[bytes_[i] & 0x0F]);
    }
    return s;
}

}  // namespace vt
