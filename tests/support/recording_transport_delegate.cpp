#include "support/recording_transport_delegate.h"

#include "support/wait.h"

namespace vt::test {

void RecordingTransportDelegate::setConnectPolicy(ConnectPolicy policy) {
    std::lock_guard lock(mutex_);
    policy_ = policy;
}

void RecordingTransportDelegate::setOnReceive(
    std::function<asio::awaitable<void>(const Message&, const ConnectionId&)> hook) {
    std::lock_guard lock(mutex_);
    onReceive_ = std::move(hook);
}

asio::awaitable<void> RecordingTransportDelegate::transportDidChangeState(TransportType type, TransportState state) {
    if (type == TransportType::network) {
        std::lock_guard lock(mutex_);
        states_.push_back(std::move(state));
    }
    co_return;
}

asio::awaitable<void> RecordingTransportDelegate::transportDidReceive(Message message, ConnectionId source) {
    ConnectPolicy policy;
    std::shared_ptr<SocketTransport> transport;
    std::function<asio::awaitable<void>(const Message&, const ConnectionId&)> hook;
    {
        std::lock_guard lock(mutex_);
        received_.push_back({message, source});
        policy = policy_;
        transport = transport_.lock();
        hook = onReceive_;
    }
    if (message.type == MessageType::connect && source.isNetwork() && transport && policy != ConnectPolicy::ignore) {
        const auto number = source.networkNumber();
        Bytes payload;
        if (policy == ConnectPolicy::accept) {
            payload = co_await transport->makeDataConnectResponse(number);
        } else {
            (void)co_await transport->removeSlideBindings(number);
            payload = Bytes{0x00};
        }
        const bool accepted = payload.size() == 17 && payload[0] == 0x01;
        Message answer{0, MessageType::connect, std::move(payload)};  // named: see onActor in core/async/actor.h
        co_await transport->send(std::move(answer), number, SocketConnectionCategory::data);
        if (accepted) {
            std::lock_guard lock(mutex_);
            accepted_.push_back(number);
        }
    }
    if (hook) co_await hook(message, source);
}

void RecordingTransportDelegate::setOnDisconnect(std::function<asio::awaitable<void>(const ConnectionId&)> hook) {
    std::lock_guard lock(mutex_);
    onDisconnect_ = std::move(hook);
}

void RecordingTransportDelegate::setOnInterfaces(
    std::function<asio::awaitable<void>(const NetworkInterfaceSelectionState&)> hook) {
    std::lock_guard lock(mutex_);
    onInterfaces_ = std::move(hook);
}

asio::awaitable<void> RecordingTransportDelegate::transportSourceDidDisconnect(ConnectionId source) {
    std::function<asio::awaitable<void>(const ConnectionId&)> hook;
    {
        std::lock_guard lock(mutex_);
        disconnects_.push_back(source);
        hook = onDisconnect_;
    }
    if (hook) co_await hook(source);
}

asio::awaitable<void> RecordingTransportDelegate::socketTransportDidUpdateAddress(std::optional<SocketAddress> address,
                                                                                  SocketConnectionCategory category) {
    std::lock_guard lock(mutex_);
    addresses_.push_back({std::move(address), category});
    co_return;
}

asio::awaitable<void> RecordingTransportDelegate::socketTransportDidUpdateNetworkInterfaces(
    NetworkInterfaceSelectionState state) {
    std::function<asio::awaitable<void>(const NetworkInterfaceSelectionState&)> hook;
    {
        std::lock_guard lock(mutex_);
        interfaces_.push_back(state);
        hook = onInterfaces_;
    }
    if (hook) co_await hook(state);
}

std::vector<TransportState> RecordingTransportDelegate::states() const {
    std::lock_guard lock(mutex_);
    return states_;
}

std::optional<TransportState> RecordingTransportDelegate::lastState() const {
    std::lock_guard lock(mutex_);
    if (states_.empty()) return std::nullopt;
    return states_.back();
}

std::vector<RecordingTransportDelegate::Received> RecordingTransportDelegate::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<Message> RecordingTransportDelegate::receivedOfType(MessageType type) const {
    std::vector<Message> out;
    for (const auto& r : received())
        if (r.message.type == type) out.push_back(r.message);
    return out;
}

std::vector<ConnectionId> RecordingTransportDelegate::disconnects() const {
    std::lock_guard lock(mutex_);
    return disconnects_;
}

std::vector<RecordingTransportDelegate::AddressUpdate> RecordingTransportDelegate::addressUpdates() const {
    std::lock_guard lock(mutex_);
    return addresses_;
}

std::optional<SocketAddress> RecordingTransportDelegate::lastAddress(SocketConnectionCategory category) const {
    std::lock_guard lock(mutex_);
    for (auto it = addresses_.rbegin(); it != addresses_.rend(); ++it)
        if (it->category == category) return it->address;
    return std::nullopt;
}

std::vector<NetworkInterfaceSelectionState> RecordingTransportDelegate::interfaceUpdates() const {
    std::lock_guard lock(mutex_);
    return interfaces_;
}

std::vector<std::uint64_t> RecordingTransportDelegate::acceptedConnections() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

void RecordingTransportDelegate::clear() {
    std::lock_guard lock(mutex_);
    states_.clear();
    received_.clear();
    disconnects_.clear();
    addresses_.clear();
    interfaces_.clear();
    accepted_.clear();
}

bool RecordingTransportDelegate::waitForReceivedCount(std::size_t count) const {
    return waitUntil([&] { return received().size() >= count; });
}
bool RecordingTransportDelegate::waitForDisconnectCount(std::size_t count) const {
    return waitUntil([&] { return disconnects().size() >= count; });
}
bool RecordingTransportDelegate::waitForStateCount(std::size_t count) const {
    return waitUntil([&] { return states().size() >= count; });
}
bool RecordingTransportDelegate::waitForAcceptedCount(std::size_t count) const {
    return waitUntil([&] { return acceptedConnections().size() >= count; });
}

}  // namespace vt::test
