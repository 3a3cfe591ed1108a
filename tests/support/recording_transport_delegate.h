#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "transport/wifi/socket_transport.h"
#include "transport/wifi/socket_transport_delegate.h"

namespace vt::test {

// Records every report of a transport and answers connect requests on Wi-Fi
// data connections the way the connection manager does: accepted with
// makeDataConnectResponse, or refused with 0x00 after removeSlideBindings.
class RecordingTransportDelegate final : public SocketTransportDelegate {
public:
    enum class ConnectPolicy { accept, refuse, ignore };

    struct Received {
        Message message;
        ConnectionId source;
    };
    struct AddressUpdate {
        std::optional<SocketAddress> address;
        SocketConnectionCategory category;
    };

    // The transport to answer on; held weakly.
    void answerConnectRequestsOn(std::weak_ptr<SocketTransport> transport) { transport_ = std::move(transport); }
    void setConnectPolicy(ConnectPolicy policy);
    // Runs on every received message after it was recorded (and answered), on the transport's strand.
    void setOnReceive(std::function<asio::awaitable<void>(const Message&, const ConnectionId&)> hook);
    // Run after a disconnect or an interface list was recorded, on the transport's strand; the
    // transport waits for them, so a hook that waits holds the transport in that report.
    void setOnDisconnect(std::function<asio::awaitable<void>(const ConnectionId&)> hook);
    void setOnInterfaces(std::function<asio::awaitable<void>(const NetworkInterfaceSelectionState&)> hook);

    // SocketTransportDelegate
    asio::awaitable<void> transportDidChangeState(TransportType type, TransportState state) override;
    asio::awaitable<void> transportDidReceive(Message message, ConnectionId source) override;
    asio::awaitable<void> transportSourceDidDisconnect(ConnectionId source) override;
    asio::awaitable<void> socketTransportDidUpdateAddress(std::optional<SocketAddress> address,
                                                          SocketConnectionCategory category) override;
    asio::awaitable<void> socketTransportDidUpdateNetworkInterfaces(NetworkInterfaceSelectionState state) override;

    // What was reported, in order.
    std::vector<TransportState> states() const;
    std::optional<TransportState> lastState() const;
    std::vector<Received> received() const;
    std::vector<Message> receivedOfType(MessageType type) const;
    std::vector<ConnectionId> disconnects() const;
    std::vector<AddressUpdate> addressUpdates() const;
    std::optional<SocketAddress> lastAddress(SocketConnectionCategory category) const;
    std::vector<NetworkInterfaceSelectionState> interfaceUpdates() const;
    // The data connection numbers whose connect request got 0x01.
    std::vector<std::uint64_t> acceptedConnections() const;
    void clear();

    // Blocking waits for the test thread; true when the condition came about in time.
    bool waitForReceivedCount(std::size_t count) const;
    bool waitForDisconnectCount(std::size_t count) const;
    bool waitForStateCount(std::size_t count) const;
    bool waitForAcceptedCount(std::size_t count) const;

private:
    mutable std::mutex mutex_;
    std::weak_ptr<SocketTransport> transport_;
    ConnectPolicy policy_ = ConnectPolicy::accept;
    std::function<asio::awaitable<void>(const Message&, const ConnectionId&)> onReceive_;
    std::function<asio::awaitable<void>(const ConnectionId&)> onDisconnect_;
    std::function<asio::awaitable<void>(const NetworkInterfaceSelectionState&)> onInterfaces_;
    std::vector<TransportState> states_;
    std::vector<Received> received_;
    std::vector<ConnectionId> disconnects_;
    std::vector<AddressUpdate> addresses_;
    std::vector<NetworkInterfaceSelectionState> interfaces_;
    std::vector<std::uint64_t> accepted_;
};

}  // namespace vt::test
