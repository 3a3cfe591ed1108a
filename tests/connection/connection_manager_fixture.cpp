/*
 * Keeps a thread-shared record of what a connection manager reports to its delegate, and brings a
 * complete manager up and down around a test. A connect request enters through the delegate's
 * receive callback, is decided by device authorisation and goes back into the manager as an
 * answer, optionally after waiting at a gate. One mutex guards the delegate's state, and it is
 * released before anything is awaited. The fixture wires authorisation, manager and delegate in
 * that order and then starts the transports; its helpers judge progress by recorded counts and log
 * lines.
 */
#include "connection/connection_manager_fixture.h"

#include <stdexcept>

namespace vt::test {

// ---- RecordingManagerDelegate ----

void RecordingManagerDelegate::attach(std::weak_ptr<ConnectionManager> manager,
                                      std::shared_ptr<DeviceAuthorizationManager> auth) {
    std::lock_guard lock(mutex_);
    manager_ = std::move(manager);
    auth_ = std::move(auth);
}

asio::awaitable<void> RecordingManagerDelegate::connectionManagerDidReceive(Message message, ConnectionId source) {
    // This copy doubles as the switch: it stays null when the delegate does not decide or has no
    // authorisation attached, and the coroutine then ends after recording the message.
    std::shared_ptr<DeviceAuthorizationManager> auth;
    {
        std::lock_guard lock(mutex_);
        // Recording comes before the decision, so a test can look up the source of a request whose
        // answer is still held.
        received_.push_back({message, source});
        if (decides_) auth = auth_;
    }
    if (message.type != MessageType::connect || !auth) co_return;
    std::optional<Uuid> device;
    std::optional<std::string> name;
    // Fifteen bytes or fewer name no device, and the request is refused without asking
    // authorisation. Sixteen bytes give a device without a name; a 21-byte payload ending in
    // "Phone" gives both.
    if (message.payloadSize() >= 16) {
        device = Uuid::fromData(ByteView(*message.payload).first(16));
        if (message.payloadSize() > 16) name = std::string(message.payload->begin() + 16, message.payload->end());
    }
    bool allowed = false;
    if (device) allowed = co_await auth->authorize(*device, name, source);

    // The gate is copied out and awaited without the mutex. Holding the mutex across the
    // suspension would block releaseConnectAnswers, which needs it to open the gate.
    std::optional<OneShot<bool>> gate;
    {
        std::lock_guard lock(mutex_);
        if (gate_) {
            gate = gate_;
            // Counted after authorize has returned, so a held count of 1 tells a test that the
            // decision is made and the manager has not been answered yet.
            ++held_;
        }
    }
    if (gate) co_await gate->wait();

    std::shared_ptr<ConnectionManager> manager;
    {
        std::lock_guard lock(mutex_);
        // The weak pointer keeps this delegate from prolonging the manager's life. If the manager
        // is gone, the answer is skipped but still counted below.
        manager = manager_.lock();
    }
    if (manager) co_await manager->respondToConnectRequest(allowed, source, message.sequenceNumber, device);
    // Counting comes after the manager's coroutine has finished, so waitForAnsweredCount also
    // means that the effects of the answer can be checked.
    std::lock_guard lock(mutex_);
    ++answered_;
}

asio::awaitable<void> RecordingManagerDelegate::connectionManagerDidChangeTransportState(TransportState state,
                                                                                         TransportType type) {
    std::lock_guard lock(mutex_);
    states_.emplace_back(std::move(state), type);
    co_return;
}

asio::awaitable<void> RecordingManagerDelegate::connectionManagerDidUpdateDataSocketAddress(
    std::optional<SocketAddress> address) {
    std::lock_guard lock(mutex_);
    dataAddresses_.push_back(std::move(address));
    co_return;
}

asio::awaitable<void> RecordingManagerDelegate::connectionManagerDidUpdateNetworkInterfaces(
    NetworkInterfaceSelectionState) {
    std::lock_guard lock(mutex_);
    ++interfaceUpdates_;
    co_return;
}

void RecordingManagerDelegate::setDecidesConnectRequests(bool decides) {
    std::lock_guard lock(mutex_);
    decides_ = decides;
}

void RecordingManagerDelegate::holdConnectAnswers() {
    std::lock_guard lock(mutex_);
    // A new gate replaces the previous one together with its completer, so release one hold before
    // starting the next.
    gate_.emplace();
    gateCompleter_ = gate_->completer();
}

void RecordingManagerDelegate::releaseConnectAnswers() {
    std::optional<OneShot<bool>::Completer> completer;
    {
        std::lock_guard lock(mutex_);
        // The completer leaves the locked block before it is used, because a coroutine it resumes
        // takes the same mutex. Requests already waiting own a copy of the gate, and later ones
        // find none and pass straight through. Without a hold this does nothing, so the destructor
        // can call it unconditionally.
        completer = std::move(gateCompleter_);
        gateCompleter_.reset();
        gate_.reset();
    }
    if (completer) completer->complete(true);
}

std::size_t RecordingManagerDelegate::heldCount() const {
    std::lock_guard lock(mutex_);
    return held_;
}

std::vector<RecordingManagerDelegate::Received> RecordingManagerDelegate::received() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so a test can iterate over it while callbacks go on appending.
    return received_;
}

std::vector<RecordingManagerDelegate::Received> RecordingManagerDelegate::receivedOfType(MessageType type) const {
    std::lock_guard lock(mutex_);
    std::vector<Received> out;
    for (const auto& r : received_)
        if (r.message.type == type) out.push_back(r);
    return out;
}

std::vector<std::pair<TransportState, TransportType>> RecordingManagerDelegate::states() const {
    std::lock_guard lock(mutex_);
    return states_;
}

std::vector<std::optional<SocketAddress>> RecordingManagerDelegate::dataAddresses() const {
    std::lock_guard lock(mutex_);
    return dataAddresses_;
}

std::size_t RecordingManagerDelegate::interfaceUpdateCount() const {
    std::lock_guard lock(mutex_);
    return interfaceUpdates_;
}

std::size_t RecordingManagerDelegate::answeredCount() const {
    std::lock_guard lock(mutex_);
    return answered_;
}

bool RecordingManagerDelegate::waitForReceivedCount(std::size_t count) const {
    // The lock is taken anew for each check through received(); holding it for the whole wait
    // would keep the callback from recording anything.
    return waitUntil([&] { return received().size() >= count; });
}

bool RecordingManagerDelegate::waitForAnsweredCount(std::size_t count) const {
    return waitUntil([&] { return answeredCount() >= count; });
}

// ---- ConnectionManagerFixture ----

ConnectionManagerFixture::ConnectionManagerFixture(SocketTransportHarness::Options options)
    : harness(std::move(options)),
      bluetooth(std::make_shared<FakeBluetoothTransport>()),
      delegate(std::make_shared<RecordingManagerDelegate>()) {
    // The order matters: the manager is built from the authorisation object, the delegate needs
    // both before it can receive a request, and it must be installed before the start to record
    // the first reports.
    makeAuthorization();
    manager = std::make_shared<ConnectionManager>(harness.runtime.executor(), harness.transport, bluetooth, auth);
    delegate->attach(manager, auth);
    run(manager->setDelegate(delegate));
    start();
}

ConnectionManagerFixture::~ConnectionManagerFixture() {
    // Opens the gate first, so that a connect answer still held by a failed test can finish before
    // the transports and the runtime go away.
    delegate->releaseConnectAnswers();
    try {
        stop();
    } catch (...) {
    }
    // The harness's runtime goes before the main actor stops.
    waitForMainActorIdle();
}

std::size_t ConnectionManagerFixture::addressesSettled() const {
    // The surrounding separators tie the match to the type field of the log line. An address can
    // end in three ways (sent, unavailable, failed), and the sum covers them all.
    const auto type = "; type=" + describe(MessageType::connectionData) + ";";
    std::size_t count = 0;
    for (const auto& e :
         logs.withPrefix(AppLogLevel::debug, LogChannel::transport(), "ConnectionManager: Sending { Message:"))
        if (e.text.find(type) != std::string::npos) ++count;
    return count +
           logs.withPrefix(AppLogLevel::information, LogChannel::transport(),
                           "ConnectionManager: Socket address unavailable for ")
               .size() +
           logs.withPrefix(AppLogLevel::error, LogChannel::transport(),
                           "ConnectionManager: Failed to get socket address for ")
               .size();
}

void ConnectionManagerFixture::start() {
    // Both addresses settled (numbered and sent, or found missing), not only announced: the
    // "Sending socket address" line comes before the listener is asked for its address.
    const auto before = addressesSettled();
    run(manager->startTransports());
    if (!waitUntil([&] { return addressesSettled() >= before + 2; }))
        throw std::runtime_error("the listener addresses were never sent");
}

Bytes ConnectionManagerFixture::connectPayload(const Uuid& device, const std::string& name) {
    Bytes payload = device.data();
    payload.insert(payload.end(), name.begin(), name.end());
    return payload;
}

void ConnectionManagerFixture::pair(const Uuid& device) {
    // Appends to the current records, so phones paired earlier stay paired. The wait is needed
    // because authorisation takes over the new records on its own; its list is read on the main
    // actor.
    auto records = store->records();
    records.push_back({device, "Phone"});
    store->replaceRecords(records);
    if (!waitUntil([&] {
            return onMainSync([&] {
                const auto& ids = auth->pairedDeviceIds();
                return std::find(ids.begin(), ids.end(), device) != ids.end();
            });
        }))
        throw std::runtime_error("device was not paired");
}

ConnectionManagerFixture::WifiPhone ConnectionManagerFixture::acceptWifiPhone(const Uuid& device,
                                                                              std::uint16_t connectSeq) {
    pair(device);
    WifiPhone phone{harness.connect(SocketConnectionCategory::data), {}, 0};
    phone.data.sendConnectRequest(device, "Phone", connectSeq);
    auto answer = phone.data.readMessageOfType(MessageType::connect);
    // An acceptance is 17 bytes, 0x01 followed by the 16-byte token, while a refusal is a single
    // 0x00.
    if (!answer || answer->payloadSize() != 17 || (*answer->payload)[0] != 0x01)
        throw std::runtime_error("connect request was not accepted");
    phone.token.assign(answer->payload->begin() + 1, answer->payload->end());
    // The phone does not learn its connection number, so it is taken from the recorded request.
    // Later matches overwrite earlier ones, which gives a reconnecting phone its newest number,
    // and Bluetooth requests of the same phone are skipped.
    for (const auto& r : delegate->receivedOfType(MessageType::connect))
        if (r.source.isNetwork() && Uuid::fromData(ByteView(*r.message.payload).first(16)) == device)
            phone.connection = r.source.networkNumber();
    return phone;
}

}  // namespace vt::test
