#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/async/runtime.h"
#include "support/manual_clock.h"
#include "support/simulated_peripheral.h"
#include "support/wait.h"
#include "transport/bluetooth/bluetooth_transport.h"

namespace vt::test {

// Records every report of the Bluetooth transport and answers connect requests
// as the connection manager does: on the request the message came with.
class RecordingBluetoothDelegate final : public MessageTransportDelegate {
public:
    enum class ConnectPolicy { accept, refuse, ignore };
    struct Received {
        Message message;
        ConnectionId source;
    };

    void answerConnectRequestsOn(std::weak_ptr<BluetoothTransport> transport) { transport_ = std::move(transport); }
    void setConnectPolicy(ConnectPolicy policy);

    asio::awaitable<void> transportDidChangeState(TransportType type, TransportState state) override;
    asio::awaitable<void> transportDidReceive(Message message, ConnectionId source) override;
    asio::awaitable<void> transportSourceDidDisconnect(ConnectionId source) override;

    std::vector<TransportState> states() const;
    std::vector<Received> received() const;
    std::vector<ConnectionId> disconnects() const;
    bool waitForReceivedCount(std::size_t count) const;
    bool waitForStateCount(std::size_t count) const;
    bool waitForDisconnectCount(std::size_t count) const;

private:
    mutable std::mutex mutex_;
    std::weak_ptr<BluetoothTransport> transport_;
    ConnectPolicy policy_ = ConnectPolicy::accept;
    std::vector<TransportState> states_;
    std::vector<Received> received_;
    std::vector<ConnectionId> disconnects_;
};

// A Bluetooth transport on the simulated peripheral, with a recording delegate
// that accepts connect requests. Its deadlines wait on a manual clock: none passes
// unless the test moves the clock on.
class BluetoothTransportHarness {
public:
    BluetoothTransportHarness();
    // On another platform (the BlueZ backend); `peripheral` is then empty.
    explicit BluetoothTransportHarness(std::shared_ptr<BluetoothPlatform> platform);
    ~BluetoothTransportHarness();

    template <class T>
    T run(asio::awaitable<T> awaitable) {
        return runAwaitable(runtime.executor(), std::move(awaitable));
    }

    // Sets the delegate, starts the transport and powers the radio on; advertising has started on return.
    void startAndPowerOn();
    void start();
    void stop();
    // Waits until the transport has handled everything posted to it so far.
    void settle();

    // A central subscribed to both indicate characteristics whose connect request was accepted.
    std::shared_ptr<const Central> acceptedCentral(bool legacy = false);

    void send(Message message);
    void send(Message message, std::vector<Uuid> centrals);

private:
    std::shared_ptr<BluetoothPlatform> platform_;

public:
    Runtime runtime;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<SimulatedPeripheral> peripheral;
    std::shared_ptr<RecordingBluetoothDelegate> delegate;
    std::shared_ptr<BluetoothTransport> transport;
};

// A connect request in the wire form: sequence number, type 1, the device identifier and the name.
Bytes connectRequestBytes(const Uuid& device, std::string_view name, std::uint16_t sequenceNumber = 0);

}  // namespace vt::test
