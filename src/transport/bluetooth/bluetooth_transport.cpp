// Service, states, advertising and subscriptions of the Bluetooth transport,
// its current protocol (whole-message writes, chunked indications) and its
// legacy text protocol.
#include "transport/bluetooth/bluetooth_transport.h"

#include <algorithm>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/log.h"
#include "core/text.h"
#include "transport/bluetooth/bluetooth_identifiers.h"
#include "transport/bluetooth/legacy_protocol.h"

namespace vt {

namespace ids = bluetooth_ids;

namespace {

const LogChannel& log() { return LogChannel::bluetooth(); }

const char* boolText(bool value) { return value ? "true" : "false"; }

// The unknown-value log shows this many characters of the text.
constexpr std::size_t kUnknownLegacyPrefixLength = 12;

// The first `count` code points of a UTF-8 text.
std::string_view codePointPrefix(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return text.substr(0, i);
}

std::shared_ptr<const MutableCharacteristic> characteristic(const Uuid& uuid, std::uint8_t properties,
                                                            std::uint8_t permissions,
                                                            std::optional<Bytes> value = std::nullopt) {
    return std::make_shared<const MutableCharacteristic>(
        MutableCharacteristic{uuid, properties, std::move(value), permissions});
}

bool isLegacyCharacteristic(const MutableCharacteristic& c) { return c.uuid == ids::legacyNotify(); }

}  // namespace

std::string AttRequest::debugDescription() const {
    return "<AttRequest " + std::to_string(number_) +
           "; central=" + (central_ ? central_->identifier.uuidString() : "nil") +
           "; characteristic=" + (characteristic_ ? characteristic_->uuid.uuidString() : "nil") + ">";
}

void BluetoothTransport::Stream::clear() {
    queue.clear();
    current.reset();
    sentIndex.reset();
    sendingEOM = false;
}

BluetoothTransport::BluetoothTransport(const asio::any_io_executor& executor,
                                       std::shared_ptr<BluetoothPlatform> platform, Timing timing)
    : Actor(executor), platform_(std::move(platform)), timing_(std::move(timing)) {}

template <class F>
void BluetoothTransport::spawnWeak(F f) {
    spawnOnWeakActor(weak_from_this(), std::move(f));
}

template <class F>
Task BluetoothTransport::afterDelay(std::chrono::nanoseconds delay, F work) {
    return Task::spawn(strand(),
                       [weak = weak_from_this(), sleep = timing_.sleep, delay,
                        work = std::move(work)]() mutable -> asio::awaitable<void> {
                           // The task would start inside the caller's step, which is on this
                           // strand too. It waits for that step to end first, so the caller has
                           // kept the task and what the work looks up (a deadline's number)
                           // before the work can run, even when the wait ends at once.
                           co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
                           const bool elapsed = sleep ? co_await sleep(delay) : co_await sleepFor(delay);
                           if (!elapsed) co_return;
                           if (auto self = weak.lock()) co_await work(*self);
                       });
}

// ---- lifecycle ----

asio::awaitable<void> BluetoothTransport::setDelegate(std::weak_ptr<MessageTransportDelegate> delegate) {
    auto body = [this, delegate = std::move(delegate)]() -> asio::awaitable<void> {
        delegate_ = delegate;
        co_return;
    };
    co_await onActor(std::move(body));
}

asio::awaitable<void> BluetoothTransport::start() {
    auto body = [this]() -> asio::awaitable<void> {
        log().log(AppLogLevel::information, "BluetoothTransport: Starting bluetooth service");
        if (platform_->authorization() == ManagerAuthorization::allowedAlways) {
            if (!peripheralManager_) peripheralManager_ = platform_->makePeripheralManager(weak_from_this());
            co_return;
        }
        log().log(AppLogLevel::error,
                  "BluetoothTransport: Failed to start bluetooth service: Bluetooth permission missing");
        if (auto d = delegate())
            co_await d->transportDidChangeState(TransportType::bluetooth, TransportState::permissionMissing());
    };
    co_await onActor(std::move(body));
}

asio::awaitable<void> BluetoothTransport::stop() {
    auto body = [this]() -> asio::awaitable<void> {
        log().log(AppLogLevel::information, "BluetoothTransport: Stopping bluetooth service");
        if (peripheralManager_) peripheralManager_->stopAdvertising();
        peripheralManager_.reset();
        clearSendState();
        // The connection manager forgets what was under way at a stop; so does the transport.
        for (auto& [number, task] : heldConnectRequests_) task.cancel();
        heldConnectRequests_.clear();
        givenUpConnectRequests_.clear();
        for (auto& [id, deadline] : admissionDeadlines_) deadline.task.cancel();
        admissionDeadlines_.clear();
        co_return;
    };
    co_await onActor(std::move(body));
}

void BluetoothTransport::clearSendState() {
    sendData_.clear();
    sendLegacyData_.clear();
    acceptedCentrals_.clear();
    acceptedCentralsChanged();
}

asio::awaitable<std::size_t> BluetoothTransport::sendQueueCount() {
    auto body = [this]() -> asio::awaitable<std::size_t> { co_return sendData_.queue.size(); };
    co_return co_await onActor(std::move(body));
}

asio::awaitable<std::vector<Uuid>> BluetoothTransport::acceptedCentralIds() {
    auto body = [this]() -> asio::awaitable<std::vector<Uuid>> {
        std::vector<Uuid> ids;
        for (const auto& [id, central] : acceptedCentrals_) ids.push_back(id);
        co_return ids;
    };
    co_return co_await onActor(std::move(body));
}

// ---- platform callbacks ----

void BluetoothTransport::peripheralManagerDidUpdateState(PeripheralManager& manager) {
    spawnWeak([m = &manager](BluetoothTransport& t) -> asio::awaitable<void> {
        if (t.isCurrent(m)) co_await t.handleStateUpdate();
    });
}

void BluetoothTransport::peripheralManagerDidStartAdvertising(PeripheralManager& manager,
                                                              std::optional<std::string> error) {
    spawnWeak([m = &manager, error = std::move(error)](BluetoothTransport& t) -> asio::awaitable<void> {
        if (t.isCurrent(m)) co_await t.handleDidStartAdvertising(error);
    });
}

void BluetoothTransport::peripheralManagerDidReceiveWriteRequests(
    PeripheralManager& manager, std::vector<std::shared_ptr<const AttRequest>> requests) {
    spawnWeak([m = &manager, requests = std::move(requests)](BluetoothTransport& t) -> asio::awaitable<void> {
        if (t.isCurrent(m)) co_await t.handleWriteRequests(requests);
    });
}

void BluetoothTransport::peripheralManagerIsReadyToUpdateSubscribers(PeripheralManager& manager) {
    spawnWeak([m = &manager](BluetoothTransport& t) -> asio::awaitable<void> {
        if (!t.isCurrent(m)) co_return;
        t.sendNotifyChunks();
        t.sendLegacyChunks();
    });
}

void BluetoothTransport::peripheralManagerCentralDidSubscribe(
    PeripheralManager& manager, std::shared_ptr<const Central> central,
    std::shared_ptr<const MutableCharacteristic> characteristic) {
    spawnWeak([m = &manager, central = std::move(central),
               characteristic = std::move(characteristic)](BluetoothTransport& t) -> asio::awaitable<void> {
        if (t.isCurrent(m) && central && characteristic) t.handleSubscribe(*central, *characteristic);
        co_return;
    });
}

void BluetoothTransport::peripheralManagerCentralDidUnsubscribe(
    PeripheralManager& manager, std::shared_ptr<const Central> central,
    std::shared_ptr<const MutableCharacteristic> characteristic) {
    // The state as it was when the subscription ended, not when the task runs.
    const int state = static_cast<int>(manager.state());
    spawnWeak([m = &manager, central = std::move(central), characteristic = std::move(characteristic),
               state](BluetoothTransport& t) -> asio::awaitable<void> {
        if (t.isCurrent(m) && central && characteristic) co_await t.handleUnsubscribe(central, characteristic, state);
    });
}

void BluetoothTransport::peripheralManagerCentralDidConnect(PeripheralManager& manager,
                                                            std::shared_ptr<const Central> central) {
    spawnWeak([m = &manager, central = std::move(central)](BluetoothTransport& t) -> asio::awaitable<void> {
        if (!t.isCurrent(m) || !central) co_return;
        log().log(AppLogLevel::debug,
                  "BluetoothTransport: Central connected; central=" + central->identifier.uuidString());
        if (!t.acceptedCentrals_.contains(central->identifier)) t.startAdmissionDeadline(central);
    });
}

void BluetoothTransport::peripheralManagerCentralDidDisconnect(PeripheralManager& manager,
                                                               std::shared_ptr<const Central> central) {
    spawnWeak([m = &manager, central = std::move(central)](BluetoothTransport& t) -> asio::awaitable<void> {
        if (!t.isCurrent(m) || !central) co_return;
        log().log(AppLogLevel::debug,
                  "BluetoothTransport: Central disconnected; central=" + central->identifier.uuidString());
        t.endAdmissionDeadline(central->identifier);
        co_return;
    });
}

// ---- admission ----

void BluetoothTransport::startAdmissionDeadline(const std::shared_ptr<const Central>& central) {
    endAdmissionDeadline(central->identifier);
    const auto number = ++nextAdmissionDeadline_;
    auto task = afterDelay(timing_.admissionTimeout, [central, number](BluetoothTransport& t) -> asio::awaitable<void> {
        // Met (accepted, gone, or started afresh) while this deadline was on its way.
        const auto found = t.admissionDeadlines_.find(central->identifier);
        if (found == t.admissionDeadlines_.end() || found->second.number != number) co_return;
        t.admissionDeadlines_.erase(found);
        if (t.acceptedCentrals_.contains(central->identifier)) co_return;
        log().log(AppLogLevel::information,
                  "BluetoothTransport: Disconnecting central; not accepted in time; central=" +
                      central->identifier.uuidString());
        if (t.peripheralManager_) t.peripheralManager_->disconnect(*central);
    });
    admissionDeadlines_[central->identifier] = AdmissionDeadline{number, std::move(task)};
}

void BluetoothTransport::endAdmissionDeadline(const Uuid& central) {
    const auto found = admissionDeadlines_.find(central);
    if (found == admissionDeadlines_.end()) return;
    found->second.task.cancel();
    admissionDeadlines_.erase(found);
}

void BluetoothTransport::disconnectLater(std::shared_ptr<const Central> central, std::chrono::nanoseconds delay,
                                         std::string reason) {
    endAdmissionDeadline(central->identifier);
    afterDelay(
        delay,
        [central = std::move(central), reason = std::move(reason)](BluetoothTransport& t) -> asio::awaitable<void> {
            // Accepted after all meanwhile (a later request of the same phone).
            if (t.acceptedCentrals_.contains(central->identifier) || !t.peripheralManager_) co_return;
            log().log(AppLogLevel::information, "BluetoothTransport: Disconnecting central; " + reason +
                                                    "; central=" + central->identifier.uuidString());
            t.peripheralManager_->disconnect(*central);
        });
}

void BluetoothTransport::forgetCentral(const Uuid& central) {
    acceptedCentrals_.erase(central);
    for (auto* stream : {&sendData_, &sendLegacyData_})
        if (stream->current) stream->current->recipients.erase(central);
    acceptedCentralsChanged();
}

void BluetoothTransport::acceptedCentralsChanged() {
    if (!peripheralManager_) return;
    std::vector<Uuid> ids;
    for (const auto& [id, central] : acceptedCentrals_) ids.push_back(id);
    peripheralManager_->setAcceptedCentrals(std::move(ids));
}

// ---- states and advertising ----

asio::awaitable<void> BluetoothTransport::handleStateUpdate() {
    if (!peripheralManager_) co_return;
    const auto state = peripheralManager_->state();
    std::optional<TransportState> report;
    switch (state) {
        case PeripheralManagerState::poweredOn:
            log().log(AppLogLevel::information, "BluetoothTransport: Bluetooth is turned on; starting advertising");
            if (peripheralManager_->isAdvertising()) peripheralManager_->stopAdvertising();
            startAdvertising();
            break;
        case PeripheralManagerState::poweredOff:
            log().log(AppLogLevel::warning, "BluetoothTransport: Bluetooth is turned off");
            report = TransportState::poweredOff();
            break;
        case PeripheralManagerState::unauthorized:
            log().log(AppLogLevel::warning,
                      std::string("BluetoothTransport: Bluetooth is unauthorized; permission granted=") +
                          boolText(platform_->authorization() == ManagerAuthorization::allowedAlways));
            report = TransportState::permissionMissing();
            break;
        case PeripheralManagerState::unsupported:
            log().log(AppLogLevel::warning, "BluetoothTransport: Bluetooth is not supported on this device");
            report = TransportState::notSupported();
            break;
        case PeripheralManagerState::resetting:
            log().log(AppLogLevel::warning,
                      "BluetoothTransport: Resetting bluetooth state; waiting for it to come back up");
            clearSendState();
            break;
        default:
            log().log(AppLogLevel::warning,
                      "BluetoothTransport: State changed to unknown: " + std::to_string(static_cast<int>(state)));
            break;
    }
    if (report)
        if (auto d = delegate()) co_await d->transportDidChangeState(TransportType::bluetooth, *report);
}

void BluetoothTransport::startAdvertising() {
    log().log(AppLogLevel::information, "BluetoothTransport: Starting advertising");
    namespace P = CharacteristicProperty;
    namespace A = AttributePermission;
    auto service = std::make_shared<MutableService>();
    service->uuid = ids::service();
    service->isPrimary = true;
    auto notify = characteristic(ids::notify(), P::indicate, A::readable);
    auto legacyNotify = characteristic(ids::legacyNotify(), P::indicate, A::readable);
    service->characteristics = {
        characteristic(ids::marker(), P::read, A::readable, Bytes{0x00}),
        notify,
        characteristic(ids::write(), P::write, A::writeable),
        characteristic(ids::writeWithoutResponse(), P::writeWithoutResponse, A::writeable),
        characteristic(ids::version(), P::read, A::readable, toBytes(ids::kVersionText)),
        legacyNotify,
        characteristic(ids::legacyWrite(), P::write, A::writeable),
        characteristic(ids::legacyWriteWithoutResponse(), P::writeWithoutResponse, A::writeable),
    };
    notifyCharacteristic_ = notify;
    legacyNotifyCharacteristic_ = legacyNotify;
    if (peripheralManager_) {
        peripheralManager_->removeAllServices();
        peripheralManager_->addService(service);
    }
    auto name = platform_->hostLocalizedName();
    if (!name || name->empty()) name = kDefaultLocalName;
    log().log(AppLogLevel::information, "BluetoothTransport: Advertising with name=" + logSafeText(*name));
    if (peripheralManager_) peripheralManager_->startAdvertising(*name, {ids::service()});
}

asio::awaitable<void> BluetoothTransport::handleDidStartAdvertising(std::optional<std::string> error) {
    if (error) {
        log().log(AppLogLevel::error, "BluetoothTransport: Failed to start advertising: " + *error);
        if (auto d = delegate())
            co_await d->transportDidChangeState(TransportType::bluetooth, TransportState::other(*error));
        co_return;
    }
    log().log(AppLogLevel::information, "BluetoothTransport: Advertising started");
    if (auto d = delegate()) co_await d->transportDidChangeState(TransportType::bluetooth, TransportState::available());
}

// ---- subscriptions ----

void BluetoothTransport::handleSubscribe(const Central& central, const MutableCharacteristic& characteristic) {
    log().log(AppLogLevel::information,
              "BluetoothTransport: Notify subscription started; central=" + central.identifier.uuidString() +
                  "; characteristic=" + characteristic.uuid.uuidString() +
                  "; legacy=" + boolText(isLegacyCharacteristic(characteristic)) +
                  "; maxUpdateLength=" + std::to_string(central.maximumUpdateValueLength));
}

asio::awaitable<void> BluetoothTransport::handleUnsubscribe(std::shared_ptr<const Central> central,
                                                            std::shared_ptr<const MutableCharacteristic> characteristic,
                                                            int managerState) {
    const bool legacy = isLegacyCharacteristic(*characteristic);
    log().log(AppLogLevel::information,
              "BluetoothTransport: Notify subscription ended; central=" + central->identifier.uuidString() +
                  "; characteristic=" + characteristic->uuid.uuidString() + "; legacy=" + boolText(legacy) +
                  "; managerState=" + std::to_string(managerState) + "; cause=notProvidedByCoreBluetooth");
    forgetCentral(central->identifier);
    // A phone that comes back must connect again, which starts its counter afresh.
    legacySequenceNumbers_.erase(central->identifier);
    if (auto d = delegate())
        co_await d->transportSourceDidDisconnect(ConnectionId::bluetooth(central->identifier, nullptr, legacy));
}

// ---- writes ----

asio::awaitable<void> BluetoothTransport::handleWriteRequests(std::vector<std::shared_ptr<const AttRequest>> requests) {
    log().log(AppLogLevel::debug, "BluetoothTransport: Received write; requests=" + std::to_string(requests.size()));
    for (auto& request : requests) {
        if (!request || !request->central() || !request->characteristic()) continue;
        const auto& uuid = request->characteristic()->uuid;
        if (uuid == ids::write() || uuid == ids::writeWithoutResponse()) {
            co_await handleWrite(request);
        } else if (uuid == ids::legacyWrite() || uuid == ids::legacyWriteWithoutResponse()) {
            co_await handleLegacyWrite(request);
        } else {
            log().log(AppLogLevel::warning,
                      "BluetoothTransport: Received write for unknown characteristic uuid=" + uuid.uuidString());
        }
    }
}

asio::awaitable<void> BluetoothTransport::handleWrite(std::shared_ptr<const AttRequest> request) {
    const auto& value = request->value();
    const std::size_t length = value ? value->size() : 0;
    const auto central = request->central()->identifier;
    if (length < Message::kHeaderSize) {
        log().log(AppLogLevel::warning,
                  "BluetoothTransport: Ignoring invalid write request; missing/short data; bytes=" +
                      std::to_string(length) + "; central=" + central.uuidString());
        respondRequestNotSupported(*request);
        co_return;
    }
    auto message = Message::decode(*value);
    if (!message) {
        log().log(AppLogLevel::warning, "BluetoothTransport: Dropping unparseable message from write; bytes=" +
                                            std::to_string(length) + "; central=" + central.uuidString());
        respondRequestNotSupported(*request);
        co_return;
    }
    log().log(AppLogLevel::debug, "BluetoothTransport: Parsed message type=" + describe(message->type) +
                                      " seq=" + std::to_string(message->sequenceNumber) + " from write");
    // A connect request is answered once the connection manager has decided on it.
    if (message->type == MessageType::connect) {
        holdConnectRequest(request, false);
    } else if (request->characteristic()->uuid == ids::write() && peripheralManager_) {
        peripheralManager_->respond(*request, AttResult::success);
    }
    if (auto d = delegate())
        co_await d->transportDidReceive(std::move(*message), ConnectionId::bluetooth(central, request, false));
}

void BluetoothTransport::respondRequestNotSupported(const AttRequest& request) {
    if (request.characteristic()->uuid != ids::write()) return;
    log().log(AppLogLevel::debug, "BluetoothTransport: Responding with requestNotSupported to invalid request");
    if (peripheralManager_) peripheralManager_->respond(request, AttResult::requestNotSupported);
}

asio::awaitable<void> BluetoothTransport::respondToConnectRequest(bool accepted,
                                                                  std::shared_ptr<const BluetoothRequest> request) {
    auto attRequest = std::dynamic_pointer_cast<const AttRequest>(std::move(request));
    if (!attRequest || !attRequest->central() || !attRequest->characteristic()) co_return;
    auto body = [this, accepted, attRequest]() -> asio::awaitable<void> {
        respondToConnectRequestNow(accepted, *attRequest);
        co_return;
    };
    co_await onActor(std::move(body));
}

void BluetoothTransport::respondToConnectRequestNow(bool accepted, const AttRequest& request) {
    const auto& central = request.central();
    if (givenUpConnectRequests_.erase(request.number()) > 0) {
        // The phone was told its request failed: whatever was decided, it is not let in on it.
        log().log(AppLogLevel::information,
                  std::string("BluetoothTransport: Ignoring connect answer after giving up; allowed=") +
                      boolText(accepted) + "; central=" + central->identifier.uuidString());
        return;
    }
    if (const auto held = heldConnectRequests_.find(request.number()); held != heldConnectRequests_.end()) {
        held->second.cancel();
        heldConnectRequests_.erase(held);
    }
    log().log(AppLogLevel::information, std::string("BluetoothTransport: Responding to connect-request; allowed=") +
                                            boolText(accepted) + "; central=" + central->identifier.uuidString());
    if (accepted) {
        acceptedCentrals_[central->identifier] = central;
        endAdmissionDeadline(central->identifier);
        acceptedCentralsChanged();
    } else {
        forgetCentral(central->identifier);
    }
    const auto& uuid = request.characteristic()->uuid;
    if (uuid == ids::write() || uuid == ids::legacyWrite()) {
        if (peripheralManager_)
            peripheralManager_->respond(request, accepted ? AttResult::success : AttResult::writeNotPermitted);
    } else {
        log().log(
            AppLogLevel::error,
            "BluetoothTransport: Failed to respond to connect-request; wrong characteristic uuid=" + uuid.uuidString());
    }
    if (!accepted) {
        disconnectLater(central, timing_.refusedDisconnectDelay, "connect request refused");
        return;
    }
    // Indications may have waited for this phone (one notify socket for every phone).
    sendNotifyChunks();
    sendLegacyChunks();
}

void BluetoothTransport::holdConnectRequest(const std::shared_ptr<const AttRequest>& request, bool legacy) {
    startAdmissionDeadline(request->central());
    const auto& uuid = request->characteristic()->uuid;
    if (uuid != ids::write() && uuid != ids::legacyWrite()) return;
    heldConnectRequests_[request->number()] =
        afterDelay(timing_.connectAnswerLimit, [request, legacy](BluetoothTransport& t) -> asio::awaitable<void> {
            co_await t.giveUpConnectRequest(request, legacy);
        });
}

asio::awaitable<void> BluetoothTransport::giveUpConnectRequest(std::shared_ptr<const AttRequest> request, bool legacy) {
    // Answered while this deadline was on its way.
    if (heldConnectRequests_.erase(request->number()) == 0) co_return;
    givenUpConnectRequests_.insert(request->number());
    const auto& central = request->central();
    log().log(AppLogLevel::warning, "BluetoothTransport: Giving up connect-request; no answer in time; central=" +
                                        central->identifier.uuidString());
    forgetCentral(central->identifier);
    if (peripheralManager_) peripheralManager_->respond(*request, AttResult::applicationError);
    // For the connection manager this request's source has ended: a later answer binds nothing,
    // while a "yes" in the dialog still stores the phone for its next request.
    if (auto d = delegate())
        co_await d->transportSourceDidDisconnect(ConnectionId::bluetooth(central->identifier, request, legacy));
}

// ---- legacy text protocol ----

asio::awaitable<void> BluetoothTransport::handleLegacyWrite(std::shared_ptr<const AttRequest> request) {
    const auto& value = request->value();
    const std::string text = value ? toString(*value) : std::string();
    if (!value || !isValidUtf8(text)) {
        log().log(AppLogLevel::warning,
                  "BluetoothTransport: Ignoring legacy write; payload is not valid UTF-8; bytes=" +
                      std::to_string(text.size()));
        co_return;
    }
    const auto& central = request->central()->identifier;
    const bool answered = request->characteristic()->uuid == ids::legacyWrite();
    if (isLegacyConnectText(text)) {
        const auto connect = parseLegacyConnectText(text);
        if (!connect.name) {
            log().log(AppLogLevel::warning,
                      "BluetoothTransport: Rejecting malformed/incompatible legacy connect request; parts=" +
                          std::to_string(connect.partCount) + "; oldVersion=" + boolText(connect.isOldVersion));
            if (answered && peripheralManager_) peripheralManager_->respond(*request, AttResult::writeNotPermitted);
            co_return;
        }
        legacySequenceNumbers_[central] = 0;
        holdConnectRequest(request, true);
        Bytes payload = central.data();
        payload.insert(payload.end(), connect.name->begin(), connect.name->end());
        Message message{0, MessageType::connect, std::move(payload)};
        // Answered by respondToConnectRequest once the connection manager has decided.
        if (auto d = delegate())
            co_await d->transportDidReceive(std::move(message), ConnectionId::bluetooth(central, request, true));
        co_return;
    }
    if (answered && peripheralManager_) peripheralManager_->respond(*request, AttResult::success);
    if (isLegacyKeepAlive(text)) co_return;
    auto message = legacyMessage(text, central);
    if (!message) {
        log().log(AppLogLevel::debug, "BluetoothTransport: Ignoring unknown legacy value; prefix=" +
                                          logSafeText(codePointPrefix(text, kUnknownLegacyPrefixLength)));
        co_return;
    }
    if (auto d = delegate())
        co_await d->transportDidReceive(std::move(*message), ConnectionId::bluetooth(central, request, true));
}

std::optional<Message> BluetoothTransport::legacyMessage(std::string_view text, const Uuid& central) {
    auto parsed = parseLegacyCommand(text);
    if (parsed.refusedNonFinite)
        log().log(AppLogLevel::warning, "BluetoothTransport: Ignoring legacy cursor move; value is not finite");
    if (!parsed.command) return std::nullopt;
    const std::uint16_t sequenceNumber = ++legacySequenceNumbers_[central];
    return Message{sequenceNumber, parsed.command->type, std::move(parsed.command->payload)};
}

void BluetoothTransport::enqueueLegacySlideInfo(const Message& message, const std::optional<std::set<Uuid>>& only) {
    if (message.type != MessageType::slideInfoChanged) return;
    const auto text = message.payload ? legacySlideInfoText(*message.payload) : std::nullopt;
    if (!text) {
        log().log(AppLogLevel::warning, "BluetoothTransport: Skipping legacy slide info; malformed payload; bytes=" +
                                            std::to_string(message.payloadSize()));
        return;
    }
    // Only the newest slide information is worth sending; one already going out is finished first.
    sendLegacyData_.queue.clear();
    sendLegacyData_.queue.push_back(Outgoing{toBytes(*text), only, {}});
    prepareNextLegacyData();
}

// ---- sending ----

asio::awaitable<void> BluetoothTransport::send(Message message) {
    auto body = [this, message = std::move(message)]() mutable -> asio::awaitable<void> {
        co_await sendOnActor(std::move(message), std::nullopt);
    };
    co_await onActor(std::move(body));
}

asio::awaitable<void> BluetoothTransport::send(Message message, std::vector<Uuid> centrals) {
    auto body = [this, message = std::move(message),
                 centrals = std::move(centrals)]() mutable -> asio::awaitable<void> {
        co_await sendOnActor(std::move(message), std::set<Uuid>(centrals.begin(), centrals.end()));
    };
    co_await onActor(std::move(body));
}

asio::awaitable<void> BluetoothTransport::sendOnActor(Message message, std::optional<std::set<Uuid>> only) {
    log().log(AppLogLevel::debug, "BluetoothTransport: Enqueue send; type=" + describe(message.type) +
                                      " seq=" + std::to_string(message.sequenceNumber));
    // No accepted phone may receive it.
    const bool anyReceiver = std::any_of(acceptedCentrals_.begin(), acceptedCentrals_.end(),
                                         [&](const auto& entry) { return !only || only->contains(entry.first); });
    if (!anyReceiver) co_return;
    enqueueNotifyData(message.encode(), only);
    enqueueLegacySlideInfo(message, only);
}

void BluetoothTransport::enqueueNotifyData(Bytes frame, std::optional<std::set<Uuid>> only) {
    if (sendData_.queue.size() >= kSendQueueLimit) {
        log().log(AppLogLevel::error,
                  "BluetoothTransport: Failed to update notify characteristic: Send queue is full; dropping data");
        return;
    }
    const auto length = frame.size();
    sendData_.queue.push_back(Outgoing{std::move(frame), std::move(only), {}});
    log().log(AppLogLevel::debug, "BluetoothTransport: Enqueued notify data; queue=" +
                                      std::to_string(sendData_.queue.size()) + "; bytes=" + std::to_string(length));
    prepareNextNotifyData();
}

void BluetoothTransport::prepareNext(Stream& stream) {
    takeNext(stream);
    sendChunks(stream);
}

bool BluetoothTransport::takeNext(Stream& stream) {
    if (stream.current || stream.queue.empty()) return false;
    stream.current = std::move(stream.queue.front());
    stream.queue.pop_front();
    stream.sentIndex = 0;
    for (const auto& [id, central] : acceptedCentrals_)
        if (!stream.current->only || stream.current->only->contains(id)) stream.current->recipients.insert(id);
    return true;
}

bool BluetoothTransport::offer(const Stream& stream, ByteView bytes) {
    std::vector<std::shared_ptr<const Central>> receivers;
    for (const auto& [id, central] : acceptedCentrals_)
        if (stream.current->recipients.contains(id)) receivers.push_back(central);
    // With nobody to receive it the piece counts as taken.
    if (receivers.empty()) return true;
    return peripheralManager_->updateValue(bytes, characteristicOf(stream), receivers);
}

void BluetoothTransport::sendChunks(Stream& stream) {
    // A loop rather than a chain of calls: thousands of queued frames must not deepen the stack.
    do {
        if (!peripheralManager_ || !characteristicOf(stream) || !stream.current || !stream.sentIndex) return;
        if (!stream.sendingEOM) {
            const auto& bytes = stream.current->bytes;
            while (*stream.sentIndex < bytes.size()) {
                const auto length = std::min(kPieceSize, bytes.size() - *stream.sentIndex);
                // Refused: the ready callback resumes with this same piece.
                if (!offer(stream, ByteView(bytes).subspan(*stream.sentIndex, length))) return;
                *stream.sentIndex += length;
            }
        }
        if (!sendEOM(stream)) return;
    } while (takeNext(stream));
}

bool BluetoothTransport::sendEOM(Stream& stream) {
    if (!peripheralManager_ || !characteristicOf(stream)) {
        log().log(AppLogLevel::debug, stream.isLegacy
                                          ? "BluetoothTransport: Skipping legacy EOM signal; transport is not ready"
                                          : "BluetoothTransport: Skipping EOM signal; transport is not ready");
        return false;
    }
    stream.sendingEOM = true;
    // Refused: the flag stays, so the next resume offers the marker again.
    if (!offer(stream, asBytes(kEndOfMessage))) return false;
    log().log(AppLogLevel::debug, stream.isLegacy ? "BluetoothTransport: Sent Legacy EOM; resetting send state"
                                                  : "BluetoothTransport: Sent EOM; resetting send state");
    stream.sendingEOM = false;
    stream.current.reset();
    stream.sentIndex.reset();
    return true;
}

}  // namespace vt
