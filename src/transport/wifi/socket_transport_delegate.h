#pragma once

#include <asio/awaitable.hpp>
#include <optional>

#include "core/types.h"
#include "transport/message_transport.h"

namespace vt {

// The Wi-Fi transport's reports beyond those of every transport. The socket
// transport sends them when its delegate implements this interface.
class SocketTransportDelegate : public MessageTransportDelegate {
public:
    // A listener's address appeared, changed or went (none).
    virtual asio::awaitable<void> socketTransportDidUpdateAddress(std::optional<SocketAddress> address,
                                                                  SocketConnectionCategory category) = 0;
    virtual asio::awaitable<void> socketTransportDidUpdateNetworkInterfaces(NetworkInterfaceSelectionState state) = 0;
};

}  // namespace vt
