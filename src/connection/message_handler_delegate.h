#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>

#include "core/types.h"
#include "core/uuid.h"

namespace vt {

// Sends the answer to a connect request once the message handler has decided
// it. Awaited: returns when the answer has been sent.
class MessageHandlerDelegate {
public:
    virtual ~MessageHandlerDelegate() = default;
    // `deviceUUID` is none when the request carried no readable phone identifier.
    virtual asio::awaitable<void> respondToConnectRequest(bool accepted, ConnectionId source,
                                                          std::uint16_t sequenceNumber,
                                                          std::optional<Uuid> deviceUUID) = 0;
};

}  // namespace vt
