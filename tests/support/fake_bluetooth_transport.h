#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "transport/bluetooth/bluetooth_message_transport.h"

namespace vt::test {

// A pending write request that tests can tell apart.
class FakeBluetoothRequest final : public BluetoothRequest {
public:
    explicit FakeBluetoothRequest(std::string label) : label_(std::move(label)) {}
    std::string debugDescription() const override { return label_; }

private:
    std::string label_;
};

// The Bluetooth transport for tests: records what the owner sends and answers,
// and delivers messages and unsubscriptions as centrals would.
class FakeBluetoothTransport final : public BluetoothMessageTransport {
public:
    struct Sent {
        Message message;
        std::vector<Uuid> centrals;  // empty for send(Message)
    };
    struct Response {
        bool accepted;
        std::shared_ptr<const BluetoothRequest> request;
    };

    // MessageTransport
    asio::awaitable<void> setDelegate(std::weak_ptr<MessageTransportDelegate> delegate) override;
    asio::awaitable<void> start() override;
    asio::awaitable<void> stop() override;
    asio::awaitable<void> send(Message message) override;
    // BluetoothMessageTransport
    asio::awaitable<void> send(Message message, std::vector<Uuid> centrals) override;
    asio::awaitable<void> respondToConnectRequest(bool accepted,
                                                  std::shared_ptr<const BluetoothRequest> request) override;

    // As the transport would: awaits the delegate (none: nothing happens).
    asio::awaitable<void> deliver(Message message, ConnectionId source);
    asio::awaitable<void> unsubscribe(ConnectionId source);
    asio::awaitable<void> reportState(TransportState state);

    bool hasDelegate() const;
    std::vector<Sent> sent() const;
    std::vector<Response> responses() const;
    int startCount() const;
    int stopCount() const;
    void clear();

private:
    std::shared_ptr<MessageTransportDelegate> delegate() const;

    mutable std::mutex mutex_;
    std::weak_ptr<MessageTransportDelegate> delegate_;
    std::vector<Sent> sent_;
    std::vector<Response> responses_;
    int starts_ = 0;
    int stops_ = 0;
};

}  // namespace vt::test
