#pragma once

#include <asio/awaitable.hpp>
#include <optional>

#include "core/message.h"
#include "core/types.h"

namespace vt {

// Receives what the connection manager passes on: every message that passed its
// filter, and the updates for the user interface. Each call is awaited; an
// implementation on another executor hops there itself.
class ConnectionManagerDelegate {
public:
    virtual ~ConnectionManagerDelegate() = default;
    // Offered first, on the transport's executor, every message other than a connect
    // request that passed the filter. True: taken there and then (moved from), as a
    // phone's command is, so that it reaches the input without an actor's hop; it must
    // not block. False: it goes on to connectionManagerDidReceive().
    virtual bool connectionManagerDidReceiveNow(Message& message, const ConnectionId& source) {
        (void)message;
        (void)source;
        return false;
    }
    // Returns once the message has been handled.
    virtual asio::awaitable<void> connectionManagerDidReceive(Message message, ConnectionId source) = 0;
    virtual asio::awaitable<void> connectionManagerDidChangeTransportState(TransportState state,
                                                                           TransportType type) = 0;
    // `address`: none when the data listener has no address.
    virtual asio::awaitable<void> connectionManagerDidUpdateDataSocketAddress(std::optional<SocketAddress> address) = 0;
    virtual asio::awaitable<void> connectionManagerDidUpdateNetworkInterfaces(NetworkInterfaceSelectionState state) = 0;
};

}  // namespace vt
