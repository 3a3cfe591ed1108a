#include "support/bluetooth_transport_harness.h"

#include <stdexcept>

#include "transport/bluetooth/bluetooth_identifiers.h"

namespace vt::test {

void RecordingBluetoothDelegate::setConnectPolicy(ConnectPolicy policy) {
    std::lock_guard lock(mutex_);
    policy_ = policy;
}

asio::awaitable<void> RecordingBluetoothDelegate::transportDidChangeState(TransportType type, TransportState state) {
    if (type == TransportType::bluetooth) {
        std::lock_guard lock(mutex_);
        states_.push_back(std::move(state));
    }
    co_return;
}

asio::awaitable<void> RecordingBluetoothDelegate::transportDidReceive(Message message, ConnectionId source) {
    ConnectPolicy policy;
    std::shared_ptr<BluetoothTransport> transport;
    {
        std::lock_guard lock(mutex_);
        received_.push_back({message, source});
        policy = policy_;
        transport = transport_.lock();
    }
    if (message.type == MessageType::connect && transport && source.request() && policy != ConnectPolicy::ignore)
        co_await transport->respondToConnectRequest(policy == ConnectPolicy::accept, source.request());
}

asio::awaitable<void> RecordingBluetoothDelegate::transportSourceDidDisconnect(ConnectionId source) {
    std::lock_guard lock(mutex_);
    disconnects_.push_back(std::move(source));
    co_return;
}

std::vector<TransportState> RecordingBluetoothDelegate::states() const {
    std::lock_guard lock(mutex_);
    return states_;
}
std::vector<RecordingBluetoothDelegate::Received> RecordingBluetoothDelegate::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}
std::vector<ConnectionId> RecordingBluetoothDelegate::disconnects() const {
    std::lock_guard lock(mutex_);
    return disconnects_;
}
bool RecordingBluetoothDelegate::waitForReceivedCount(std::size_t count) const {
    return waitUntil([&] { return received().size() >= count; });
}
bool RecordingBluetoothDelegate::waitForStateCount(std::size_t count) const {
    return waitUntil([&] { return states().size() >= count; });
}
bool RecordingBluetoothDelegate::waitForDisconnectCount(std::size_t count) const {
    return waitUntil([&] { return disconnects().size() >= count; });
}

BluetoothTransportHarness::BluetoothTransportHarness()
    : BluetoothTransportHarness(std::make_shared<SimulatedPeripheral>()) {
    peripheral = std::dynamic_pointer_cast<SimulatedPeripheral>(platform_);
}

BluetoothTransportHarness::BluetoothTransportHarness(std::shared_ptr<BluetoothPlatform> platform)
    : platform_(platform),
      delegate(std::make_shared<RecordingBluetoothDelegate>()),
      transport(std::make_shared<BluetoothTransport>(
          runtime.executor(), std::move(platform),
          BluetoothTransport::Timing{
              .sleep = [clock = clock](std::chrono::nanoseconds d) { return clock->sleep(d); }})) {
    delegate->answerConnectRequestsOn(transport);
}

BluetoothTransportHarness::~BluetoothTransportHarness() {
    try {
        stop();
    } catch (...) {
    }
    runtime.stop();
}

void BluetoothTransportHarness::start() {
    run(transport->setDelegate(delegate));
    run(transport->start());
}

void BluetoothTransportHarness::stop() { run(transport->stop()); }

void BluetoothTransportHarness::startAndPowerOn() {
    start();
    const auto before = delegate->states().size();
    peripheral->powerOn();
    if (!delegate->waitForStateCount(before + 1)) throw std::runtime_error("no state after power on");
}

void BluetoothTransportHarness::settle() {
    // Callbacks are posted to the strand before their tasks start; two rounds let both run.
    for (int i = 0; i < 2; ++i) (void)run(transport->sendQueueCount());
}

std::shared_ptr<const Central> BluetoothTransportHarness::acceptedCentral(bool legacy) {
    auto central = peripheral->makeCentral();
    peripheral->subscribe(central, bluetooth_ids::notify());
    peripheral->subscribe(central, bluetooth_ids::legacyNotify());
    const auto before = run(transport->acceptedCentralIds()).size();
    auto request =
        legacy ? peripheral->write(central, bluetooth_ids::legacyWrite(), std::string_view("cr_1_Legacy"))
               : peripheral->write(central, bluetooth_ids::write(), connectRequestBytes(Uuid::random(), "Phone"));
    if (!waitUntil([&] { return run(transport->acceptedCentralIds()).size() > before; }))
        throw std::runtime_error("central never accepted");
    return central;
}

void BluetoothTransportHarness::send(Message message) { run(transport->send(std::move(message))); }

void BluetoothTransportHarness::send(Message message, std::vector<Uuid> centrals) {
    run(transport->send(std::move(message), std::move(centrals)));
}

Bytes connectRequestBytes(const Uuid& device, std::string_view name, std::uint16_t sequenceNumber) {
    Bytes payload = device.data();
    payload.insert(payload.end(), name.begin(), name.end());
    return Message{sequenceNumber, MessageType::connect, std::move(payload)}.encode();
}

}  // namespace vt::test
