// Fuzz target: the protocol message decoder. A decoded message must encode back
// to the same bytes (an empty payload and no payload share one wire form).
#include <cstdint>
#include <cstdlib>

#include "core/message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const vt::ByteView bytes(data, size);
    const auto message = vt::Message::decode(bytes);
    if (!message) return 0;
    const auto encoded = message->encode();
    if (encoded.size() != size || !std::equal(encoded.begin(), encoded.end(), data)) std::abort();
    (void)message->description();
    return 0;
}
