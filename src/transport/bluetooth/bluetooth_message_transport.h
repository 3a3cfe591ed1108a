#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <vector>

#include "core/message.h"
#include "core/types.h"
#include "core/uuid.h"
#include "transport/message_transport.h"

namespace vt {

// What the connection manager needs of the Bluetooth LE transport beyond every
// transport's operations: delivery to named centrals only, and the answer to a
// connect request on its pending write request.
class BluetoothMessageTransport : public MessageTransport {
public:
    // Indicated only to the subscribed centrals among `centrals`.
    virtual asio::awaitable<void> send(Message message, std::vector<Uuid> centrals) = 0;
    // Answers the pending write request: success, or write-not-permitted.
    virtual asio::awaitable<void> respondToConnectRequest(bool accepted,
                                                          std::shared_ptr<const BluetoothRequest> request) = 0;

    using MessageTransport::send;
};

}  // namespace vt
