// Transports, the outgoing counter, sending and the listener addresses of the connection manager.
#include "connection/connection_manager.h"

#include <asio/experimental/awaitable_operators.hpp>

#include "core/log.h"
#include "transport/wifi/network_interfaces.h"

namespace vt {

namespace {

const LogChannel& log() { return LogChannel::transport(); }

}  // namespace

ConnectionManager::ConnectionManager(const asio::any_io_executor& executor,
                                     std::shared_ptr<SocketTransport> socketTransport,
                                     std::shared_ptr<BluetoothMessageTransport> bluetoothTransport,
                                     std::shared_ptr<DeviceAuthorizationManager> deviceAuthManager)
    : Actor(executor),
      socketTransport_(std::move(socketTransport)),
      bluetoothTransport_(std::move(bluetoothTransport)),
      deviceAuthManager_(std::move(deviceAuthManager)),
      transportStates_{{TransportType::bluetooth, TransportState::available()},
                       {TransportType::network, TransportState::available()}} {}

asio::awaitable<void> ConnectionManager::setDelegate(std::weak_ptr<ConnectionManagerDelegate> delegate) {
    auto body = [this, delegate = std::move(delegate)]() -> asio::awaitable<void> {
        std::lock_guard lock(bindingsMutex_);
        delegate_ = delegate;
        co_return;
    };
    co_await onActor(std::move(body));
}

// ---- lifecycle ----

asio::awaitable<void> ConnectionManager::startTransports() {
    auto body = [this]() -> asio::awaitable<void> {
        log().log(AppLogLevel::information, "ConnectionManager: Starting transports");
        {
            std::lock_guard lock(bindingsMutex_);
            lastReceivedSequenceNumbers_.clear();
        }
        lastSentSequenceNumber_ = 0;
        isRunning_ = true;
        std::weak_ptr<MessageTransportDelegate> self = shared_from_this();
        co_await socketTransport_->setDelegate(self);
        if (bluetoothTransport_) co_await bluetoothTransport_->setDelegate(self);
        co_await socketTransport_->start();
        if (bluetoothTransport_) co_await bluetoothTransport_->start();
    };
    co_await onActor(std::move(body));
}

asio::awaitable<void> ConnectionManager::stopTransports() {
    auto body = [this]() -> asio::awaitable<void> {
        log().log(AppLogLevel::information, "ConnectionManager: Stopping transports");
        // Before the first wait: an answer still under way from here on binds nothing.
        isRunning_ = false;
        for (auto& inFlight : connectsInFlight_) inFlight.ended = true;
        // The delegates stay set while the transports stop, so the connections they close are reported here.
        if (bluetoothTransport_) co_await bluetoothTransport_->stop();
        co_await socketTransport_->stop();
        std::weak_ptr<MessageTransportDelegate> none;
        if (bluetoothTransport_) co_await bluetoothTransport_->setDelegate(none);
        co_await socketTransport_->setDelegate(none);
        {
            std::lock_guard lock(bindingsMutex_);
            lastReceivedSequenceNumbers_.clear();
            sourceToDeviceUUID_.clear();
        }
        // The Bluetooth transport reports no ended connections at a stop; its registrations go here.
        co_await deviceAuthManager_->handleTransportsStopped();
        log().log(AppLogLevel::information, "ConnectionManager: Transports stopped");
    };
    co_await onActor(std::move(body));
}

// ---- sending ----

asio::awaitable<void> ConnectionManager::send(MessageType type, std::optional<Bytes> payload) {
    // The body makes the coroutine of sendOnActor, so no coroutine is layered over it.
    auto body = [this, type, payload = std::move(payload)]() mutable { return sendOnActor(type, std::move(payload)); };
    return onActor(std::move(body));
}

asio::awaitable<void> ConnectionManager::sendOnActor(MessageType type, std::optional<Bytes> payload) {
    // Numbered before the first wait, so numbers follow the order in which sends reached the manager.
    Message message{lastSentSequenceNumber_, type, std::move(payload)};
    ++lastSentSequenceNumber_;
    // Every slide image passes here: its debug line is built only when kept.
    if (log().isEnabled(AppLogLevel::debug))
        log().log(AppLogLevel::debug, "ConnectionManager: Sending " + message.description());

    // The recipients are the connections bound at this moment.
    std::vector<std::uint64_t> dataConnections;
    std::vector<Uuid> centrals;
    std::unique_lock bindings(bindingsMutex_);
    for (const auto& [source, device] : sourceToDeviceUUID_) {
        if (source.isNetwork()) {
            dataConnections.push_back(source.networkNumber());
        } else {
            centrals.push_back(source.bluetoothId());
        }
    }
    bindings.unlock();
    const bool toBluetooth = type != MessageType::slideImage && bluetoothTransport_ && !centrals.empty();
    if (!toBluetooth) {
        co_await sendToNetwork(std::move(message), std::move(dataConnections));
        co_return;
    }
    using namespace asio::experimental::awaitable_operators;
    auto wifiLeg = sendToNetwork(message, std::move(dataConnections));
    auto bluetoothLeg = sendToBluetooth(std::move(message), std::move(centrals));
    co_await (std::move(wifiLeg) && std::move(bluetoothLeg));
}

asio::awaitable<void> ConnectionManager::sendToNetwork(Message message, std::vector<std::uint64_t> dataConnections) {
    // With no bound data connection no slide socket holds a live token either.
    if (dataConnections.empty()) co_return;
    if (message.type == MessageType::slideImage) {
        // Once for all: the transport delivers it on slide sockets that presented a live bind token only.
        co_await socketTransport_->send(std::move(message), std::nullopt, std::nullopt);
        co_return;
    }
    for (std::size_t i = 0; i < dataConnections.size(); ++i) {
        auto copy = i + 1 == dataConnections.size() ? std::move(message) : message;
        co_await socketTransport_->send(std::move(copy), dataConnections[i], SocketConnectionCategory::data);
    }
}

asio::awaitable<void> ConnectionManager::sendToBluetooth(Message message, std::vector<Uuid> centrals) {
    co_await bluetoothTransport_->send(std::move(message), std::move(centrals));
}

// ---- listener addresses ----

asio::awaitable<void> ConnectionManager::sendSocketAddress(SocketConnectionCategory category) {
    auto body = [this, category]() -> asio::awaitable<void> { co_await sendSocketAddressOnActor(category); };
    co_await onActor(std::move(body));
}

asio::awaitable<void> ConnectionManager::sendSocketAddressOnActor(SocketConnectionCategory category) {
    const auto categoryText = describe(category);
    log().log(AppLogLevel::information, "ConnectionManager: Sending socket address for " + categoryText);
    const auto address = co_await socketTransport_->address(category);
    if (!address) {
        log().log(AppLogLevel::information, "ConnectionManager: Socket address unavailable for " + categoryText);
        if (category == SocketConnectionCategory::data)
            if (auto d = delegate()) co_await d->connectionManagerDidUpdateDataSocketAddress(std::nullopt);
        co_return;
    }
    const auto ipBytes = NetworkingManager::ipAddressData(address->ipAddress);
    if (!ipBytes) {
        log().log(AppLogLevel::error, "ConnectionManager: Failed to get socket address for " + categoryText);
        co_return;
    }
    // The category code, the port big-endian, then the 4 or 16 address bytes.
    Bytes payload{static_cast<std::uint8_t>(category)};
    appendUint16(payload, address->port);
    payload.insert(payload.end(), ipBytes->begin(), ipBytes->end());
    co_await sendOnActor(MessageType::connectionData, std::move(payload));
    if (category == SocketConnectionCategory::data)
        if (auto d = delegate()) co_await d->connectionManagerDidUpdateDataSocketAddress(address);
}

asio::awaitable<void> ConnectionManager::selectNetworkInterface(std::string interfaceName) {
    auto body = [this, interfaceName = std::move(interfaceName)]() mutable -> asio::awaitable<void> {
        co_await socketTransport_->selectNetworkInterface(std::move(interfaceName));
    };
    co_await onActor(std::move(body));
}

// ---- transport reports ----

asio::awaitable<void> ConnectionManager::transportDidChangeState(TransportType type, TransportState state) {
    auto body = [this, type, state = std::move(state)]() mutable -> asio::awaitable<void> {
        transportStates_[type] = state;
        if (auto d = delegate()) co_await d->connectionManagerDidChangeTransportState(std::move(state), type);
    };
    co_await onActor(std::move(body));
}

asio::awaitable<void> ConnectionManager::socketTransportDidUpdateAddress(std::optional<SocketAddress> address,
                                                                         SocketConnectionCategory category) {
    auto body = [this, address = std::move(address), category]() -> asio::awaitable<void> {
        if (address) {
            // The address is read again from the transport; this report only says there is one.
            co_await sendSocketAddressOnActor(category);
        } else if (category == SocketConnectionCategory::data) {
            if (auto d = delegate()) co_await d->connectionManagerDidUpdateDataSocketAddress(std::nullopt);
        }
    };
    co_await onActor(std::move(body));
}

asio::awaitable<void> ConnectionManager::socketTransportDidUpdateNetworkInterfaces(
    NetworkInterfaceSelectionState state) {
    auto body = [this, state = std::move(state)]() mutable -> asio::awaitable<void> {
        if (auto d = delegate()) co_await d->connectionManagerDidUpdateNetworkInterfaces(std::move(state));
    };
    co_await onActor(std::move(body));
}

// ---- read-outs ----

asio::awaitable<std::optional<TransportState>> ConnectionManager::transportState(TransportType type) {
    auto body = [this, type]() -> asio::awaitable<std::optional<TransportState>> {
        const auto found = transportStates_.find(type);
        if (found == transportStates_.end()) co_return std::nullopt;
        co_return found->second;
    };
    co_return co_await onActor(std::move(body));
}

asio::awaitable<std::optional<Uuid>> ConnectionManager::boundDevice(ConnectionId source) {
    auto body = [this, source = std::move(source)]() -> asio::awaitable<std::optional<Uuid>> {
        co_return boundDeviceNow(source);
    };
    co_return co_await onActor(std::move(body));
}

asio::awaitable<std::optional<std::uint16_t>> ConnectionManager::lastReceivedSequenceNumber(Uuid device) {
    auto body = [this, device]() -> asio::awaitable<std::optional<std::uint16_t>> {
        std::lock_guard lock(bindingsMutex_);
        const auto found = lastReceivedSequenceNumbers_.find(device);
        if (found == lastReceivedSequenceNumbers_.end()) co_return std::nullopt;
        co_return found->second;
    };
    co_return co_await onActor(std::move(body));
}

std::optional<Uuid> ConnectionManager::boundDeviceNow(const ConnectionId& source) const {
    std::lock_guard lock(bindingsMutex_);
    const auto found = sourceToDeviceUUID_.find(source);
    if (found == sourceToDeviceUUID_.end()) return std::nullopt;
    return found->second;
}

}  // namespace vt
