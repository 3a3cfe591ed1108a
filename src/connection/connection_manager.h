#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "connection/connection_manager_delegate.h"
#include "connection/device_authorization_manager.h"
#include "core/async/actor.h"
#include "core/log.h"
#include "core/log_rate_limiter.h"
#include "core/message.h"
#include "core/types.h"
#include "core/uuid.h"
#include "transport/bluetooth/bluetooth_message_transport.h"
#include "transport/wifi/socket_transport.h"
#include "transport/wifi/socket_transport_delegate.h"

namespace vt {

// The one owner of the phone-facing transports. It numbers every outgoing
// message from one counter, sends only to connections bound to an accepted
// phone, lets incoming messages through only from bound connections (connect
// requests excepted) and only when newer than the phone's last one, answers
// connect requests and binds or replaces connections.
//
// An actor: its state is touched only on its strand; every operation hops
// there. The bindings, the last sequence numbers and the delegate are the
// exception: a phone's command is filtered on the transport's executor and
// handed on from there, without a hop, so they are also guarded by a mutex.
// Made with std::make_shared: the transports hold it weakly as their delegate.
class ConnectionManager final : public Actor,
                                public SocketTransportDelegate,
                                public std::enable_shared_from_this<ConnectionManager> {
public:
    // `bluetoothTransport` may be empty: the manager then runs on Wi-Fi alone.
    ConnectionManager(const asio::any_io_executor& executor, std::shared_ptr<SocketTransport> socketTransport,
                      std::shared_ptr<BluetoothMessageTransport> bluetoothTransport,
                      std::shared_ptr<DeviceAuthorizationManager> deviceAuthManager);

    // Held weakly.
    asio::awaitable<void> setDelegate(std::weak_ptr<ConnectionManagerDelegate> delegate);
    asio::awaitable<void> startTransports();
    asio::awaitable<void> stopTransports();
    // send(type:payload:): numbered from the one outgoing counter, to every accepted phone.
    asio::awaitable<void> send(MessageType type, std::optional<Bytes> payload);
    // sendSocketAddress(for:): a connectionData message with the category's listener address.
    asio::awaitable<void> sendSocketAddress(SocketConnectionCategory category);
    asio::awaitable<void> selectNetworkInterface(std::string interfaceName);
    // The answer to a connect request, with the decision made on it.
    asio::awaitable<void> respondToConnectRequest(bool accepted, ConnectionId source, std::uint16_t sequenceNumber,
                                                  std::optional<Uuid> deviceUUID);

    // Read on the manager's strand.
    asio::awaitable<std::optional<TransportState>> transportState(TransportType type);
    asio::awaitable<std::optional<Uuid>> boundDevice(ConnectionId source);
    asio::awaitable<std::optional<std::uint16_t>> lastReceivedSequenceNumber(Uuid device);

    // SocketTransportDelegate
    asio::awaitable<void> transportDidChangeState(TransportType type, TransportState state) override;
    asio::awaitable<void> transportDidReceive(Message message, ConnectionId source) override;
    asio::awaitable<void> transportSourceDidDisconnect(ConnectionId source) override;
    asio::awaitable<void> socketTransportDidUpdateAddress(std::optional<SocketAddress> address,
                                                          SocketConnectionCategory category) override;
    asio::awaitable<void> socketTransportDidUpdateNetworkInterfaces(NetworkInterfaceSelectionState state) override;

private:
    // A connect request on its way through the delegate; when its connection ends
    // meanwhile it is marked, so that its answer binds nothing. Told apart by
    // number as well as source: a central that comes back has the same source.
    struct ConnectInFlight {
        std::uint64_t ticket;
        ConnectionId source;
        std::uint16_t sequenceNumber;
        bool ended;
    };

    asio::awaitable<void> sendOnActor(MessageType type, std::optional<Bytes> payload);
    asio::awaitable<void> sendToNetwork(Message message, std::vector<std::uint64_t> dataConnections);
    asio::awaitable<void> sendToBluetooth(Message message, std::vector<Uuid> centrals);
    asio::awaitable<void> sendSocketAddressOnActor(SocketConnectionCategory category);
    asio::awaitable<void> receiveConnectOnActor(Message message, ConnectionId source);
    asio::awaitable<void> respondOnActor(bool accepted, ConnectionId source, std::uint16_t sequenceNumber,
                                         std::optional<Uuid> deviceUUID);
    // `acceptedAnswer`: the Wi-Fi answer already made for an accepted request.
    asio::awaitable<void> answerSource(bool success, const ConnectionId& source, bool keepSlideBindings,
                                       std::optional<Bytes> acceptedAnswer = std::nullopt);
    asio::awaitable<void> disconnectOnActor(ConnectionId source);

    // shouldAccept(header:from:); from any executor.
    bool shouldAccept(std::uint16_t sequenceNumber, MessageType type, const ConnectionId& source);
    // replacedNetworkConnectionIds(for:newSource:)
    std::vector<std::uint64_t> replacedNetworkConnectionIds(const Uuid& device, const ConnectionId& newSource) const;
    std::optional<Uuid> boundDeviceNow(const ConnectionId& source) const;
    bool hasEnded(const ConnectionId& source, std::uint16_t sequenceNumber) const;

    std::shared_ptr<ConnectionManagerDelegate> delegate() const {
        std::lock_guard lock(bindingsMutex_);
        return delegate_.lock();
    }
    // A line caused by a source that is not accepted: through the limiter under `kind`.
    void logUnaccepted(std::string_view kind, AppLogLevel level, const std::string& text);

    const std::shared_ptr<SocketTransport> socketTransport_;
    const std::shared_ptr<BluetoothMessageTransport> bluetoothTransport_;
    const std::shared_ptr<DeviceAuthorizationManager> deviceAuthManager_;
    // Guards delegate_, lastReceivedSequenceNumbers_ and sourceToDeviceUUID_; never held across a co_await.
    mutable std::mutex bindingsMutex_;
    std::weak_ptr<ConnectionManagerDelegate> delegate_;
    std::unordered_map<Uuid, std::uint16_t> lastReceivedSequenceNumbers_;
    std::uint16_t lastSentSequenceNumber_ = 0;
    std::map<TransportType, TransportState> transportStates_;
    std::unordered_map<ConnectionId, Uuid> sourceToDeviceUUID_;
    std::vector<ConnectInFlight> connectsInFlight_;
    std::uint64_t nextConnectTicket_ = 1;
    bool isRunning_ = false;
    LogRateLimiter unacceptedLog_;
};

}  // namespace vt
