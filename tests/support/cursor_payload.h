#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "core/bytes.h"

namespace vt::test {

// A moveCursor command's payload: dx then dy as big-endian doubles, then `extra` filler bytes.
inline Bytes cursorPayload(double dx, double dy, std::size_t extra = 0) {
    Bytes out;
    for (double v : {dx, dy}) {
        const auto bits = std::bit_cast<std::uint64_t>(v);
        for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(bits >> shift));
    }
    out.insert(out.end(), extra, 0xEE);
    return out;
}

}  // namespace vt::test
