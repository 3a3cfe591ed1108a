#include "core/message.h"

namespace vt {

std::optional<MessageType> messageTypeFromRaw(std::uint8_t raw) {
    if (raw >= kMessageTypeCount) return std::nullopt;
    return static_cast<MessageType>(raw);
}

std::string describe(MessageType type) {
    return "{ MessageType: " + std::to_string(static_cast<unsigned>(type)) + " }";
}

std::optional<Message> Message::decode(ByteView data) {
    if (data.size() < kHeaderSize) return std::nullopt;
    const auto type = messageTypeFromRaw(data[2]);
    if (!type) return std::nullopt;
    Message m;
    m.sequenceNumber = static_cast<std::uint16_t>((data[0] << 8) | data[1]);
    m.type = *type;
    if (data.size() > kHeaderSize) m.payload = Bytes(data.begin() + kHeaderSize, data.end());
    return m;
}

Bytes Message::encode() const {
    Bytes out;
    out.reserve(kHeaderSize + payloadSize());
    appendUint16(out, sequenceNumber);
    out.push_back(static_cast<std::uint8_t>(type));
    if (payload) out.insert(out.end(), payload->begin(), payload->end());
    return out;
}

std::string Message::description() const {
    return "{ Message: seq=" + std::to_string(sequenceNumber) + "; type=" + describe(type) +
           "; payloadSize=" + std::to_string(payloadSize()) + " }";
}

}  // namespace vt
