#include "support/fake_bluetooth_transport.h"

namespace vt::test {

asio::awaitable<void> FakeBluetoothTransport::setDelegate(std::weak_ptr<MessageTransportDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
    co_return;
}

asio::awaitable<void> FakeBluetoothTransport::start() {
    std::lock_guard lock(mutex_);
    ++starts_;
    co_return;
}

asio::awaitable<void> FakeBluetoothTransport::stop() {
    std::lock_guard lock(mutex_);
    ++stops_;
    co_return;
}

asio::awaitable<void> FakeBluetoothTransport::send(Message message) {
    std::lock_guard lock(mutex_);
    sent_.push_back({std::move(message), {}});
    co_return;
}

asio::awaitable<void> FakeBluetoothTransport::send(Message message, std::vector<Uuid> centrals) {
    std::lock_guard lock(mutex_);
    sent_.push_back({std::move(message), std::move(centrals)});
    co_return;
}

asio::awaitable<void> FakeBluetoothTransport::respondToConnectRequest(bool accepted,
                                                                      std::shared_ptr<const BluetoothRequest> request) {
    std::lock_guard lock(mutex_);
    responses_.push_back({accepted, std::move(request)});
    co_return;
}

std::shared_ptr<MessageTransportDelegate> FakeBluetoothTransport::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

asio::awaitable<void> FakeBluetoothTransport::deliver(Message message, ConnectionId source) {
    if (auto d = delegate()) co_await d->transportDidReceive(std::move(message), std::move(source));
}

asio::awaitable<void> FakeBluetoothTransport::unsubscribe(ConnectionId source) {
    if (auto d = delegate()) co_await d->transportSourceDidDisconnect(std::move(source));
}

asio::awaitable<void> FakeBluetoothTransport::reportState(TransportState state) {
    if (auto d = delegate()) co_await d->transportDidChangeState(TransportType::bluetooth, std::move(state));
}

bool FakeBluetoothTransport::hasDelegate() const { return delegate() != nullptr; }

std::vector<FakeBluetoothTransport::Sent> FakeBluetoothTransport::sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

std::vector<FakeBluetoothTransport::Response> FakeBluetoothTransport::responses() const {
    std::lock_guard lock(mutex_);
    return responses_;
}

int FakeBluetoothTransport::startCount() const {
    std::lock_guard lock(mutex_);
    return starts_;
}

int FakeBluetoothTransport::stopCount() const {
    std::lock_guard lock(mutex_);
    return stops_;
}

void FakeBluetoothTransport::clear() {
    std::lock_guard lock(mutex_);
    sent_.clear();
    responses_.clear();
}

}  // namespace vt::test
