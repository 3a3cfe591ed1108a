#pragma once

#include <optional>

#include "core/types.h"

namespace vt {

// What the connection services tell the user interface. Every call comes on
// the main actor; none is awaited by the coordinator. The connection view model
// implements it; the coordinator holds it weakly.
class ConnectionCoordinatorDelegate {
public:
    virtual ~ConnectionCoordinatorDelegate() = default;
    virtual void updateTransportState(TransportState state, TransportType type) = 0;
    // None when the data listener has no address (the pairing code goes away).
    virtual void updateNetworkAddress(std::optional<SocketAddress> address) = 0;
    virtual void updateNetworkInterfaces(NetworkInterfaceSelectionState state) = 0;
    virtual void updatePresenterFetchState(PresenterFetchState state) = 0;
};

}  // namespace vt
