#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "connection/connection_manager.h"
#include "connection/device_authorization_fixture.h"
#include "core/async/one_shot.h"
#include "support/fake_bluetooth_transport.h"
#include "support/socket_transport_harness.h"

namespace vt::test {

// Stands in for the coordinator and the message handler: records what the
// manager passes on, and decides connect requests through device authorisation
// (the payload's first 16 bytes are the phone, the rest its name) before it
// answers them on the manager. Connect answers can be held back.
class RecordingManagerDelegate final : public ConnectionManagerDelegate {
public:
    struct Received {
        Message message;
        ConnectionId source;
    };

    void attach(std::weak_ptr<ConnectionManager> manager, std::shared_ptr<DeviceAuthorizationManager> auth);

    asio::awaitable<void> connectionManagerDidReceive(Message message, ConnectionId source) override;
    asio::awaitable<void> connectionManagerDidChangeTransportState(TransportState state, TransportType type) override;
    asio::awaitable<void> connectionManagerDidUpdateDataSocketAddress(std::optional<SocketAddress> address) override;
    asio::awaitable<void> connectionManagerDidUpdateNetworkInterfaces(NetworkInterfaceSelectionState state) override;

    // Off: connect requests are only recorded, and the test answers them itself.
    void setDecidesConnectRequests(bool decides);
    // From now on each decided connect request waits before it is answered, until released.
    void holdConnectAnswers();
    void releaseConnectAnswers();
    std::size_t heldCount() const;

    std::vector<Received> received() const;
    std::vector<Received> receivedOfType(MessageType type) const;
    std::vector<std::pair<TransportState, TransportType>> states() const;
    std::vector<std::optional<SocketAddress>> dataAddresses() const;
    std::size_t interfaceUpdateCount() const;
    std::size_t answeredCount() const;
    bool waitForReceivedCount(std::size_t count) const;
    bool waitForAnsweredCount(std::size_t count) const;

private:
    mutable std::mutex mutex_;
    std::weak_ptr<ConnectionManager> manager_;
    std::shared_ptr<DeviceAuthorizationManager> auth_;
    bool decides_ = true;
    std::optional<OneShot<bool>> gate_;
    std::optional<OneShot<bool>::Completer> gateCompleter_;
    std::size_t held_ = 0;
    std::size_t answered_ = 0;
    std::vector<Received> received_;
    std::vector<std::pair<TransportState, TransportType>> states_;
    std::vector<std::optional<SocketAddress>> dataAddresses_;
    std::size_t interfaceUpdates_ = 0;
};

// A started connection manager over a real loopback socket transport and a
// fake Bluetooth transport, with device authorisation on its own main actor.
class ConnectionManagerFixture : public DeviceAuthorizationFixture {
public:
    explicit ConnectionManagerFixture(SocketTransportHarness::Options options = harnessOptions());
    ~ConnectionManagerFixture();

    static SocketTransportHarness::Options harnessOptions() {
        SocketTransportHarness::Options options;
        options.setDelegate = false;
        return options;
    }

    template <class T>
    T run(asio::awaitable<T> awaitable) {
        return harness.run(std::move(awaitable));
    }

    // Returns once both listener addresses were sent, so that they have taken their numbers.
    void start();
    void stop() { run(manager->stopTransports()); }
    void send(MessageType type, std::optional<Bytes> payload = std::nullopt) {
        run(manager->send(type, std::move(payload)));
    }
    // Delivers as the Bluetooth transport would; returns once the message was handled.
    void deliverBluetooth(Message message, ConnectionId source) {
        run(bluetooth->deliver(std::move(message), std::move(source)));
    }
    std::optional<Uuid> boundDevice(const ConnectionId& source) { return run(manager->boundDevice(source)); }
    std::optional<std::uint16_t> lastReceived(const Uuid& device) {
        return run(manager->lastReceivedSequenceNumber(device));
    }
    // Waits until the manager binds or unbinds `source`.
    bool waitForBinding(const ConnectionId& source, std::optional<Uuid> device) {
        return waitUntil([&] { return boundDevice(source) == device; });
    }

    // A Wi-Fi phone that was let in: its data socket, its bind token and its connection number.
    struct WifiPhone {
        PhoneClient data;
        Bytes token;
        std::uint64_t connection = 0;
    };
    // Connects a phone on the data listener and has it accepted (`device` is paired first).
    WifiPhone acceptWifiPhone(const Uuid& device, std::uint16_t connectSeq = 1);
    PhoneClient bindSlideSocket(ByteView token) { return harness.bindSlideSocket(token); }

    // A connect request payload: the phone's 16 bytes, then its name.
    static Bytes connectPayload(const Uuid& device, const std::string& name = "Phone");
    // The bytes of a received frame.
    static Bytes frameOf(const Message& message) { return message.encode(); }

    void pair(const Uuid& device);
    // The listener addresses dealt with so far: numbered and sent, unavailable, or not convertible.
    std::size_t addressesSettled() const;

    SocketTransportHarness harness;
    std::shared_ptr<FakeBluetoothTransport> bluetooth;
    std::shared_ptr<RecordingManagerDelegate> delegate;
    std::shared_ptr<ConnectionManager> manager;
};

}  // namespace vt::test
