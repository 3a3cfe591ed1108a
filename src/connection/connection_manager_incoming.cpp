// The incoming half of the connection manager: the filter, connect answers, bindings and ended connections.
#include "connection/connection_manager.h"

#include "core/log.h"

namespace vt {

namespace {

const LogChannel& log() { return LogChannel::transport(); }

const char* boolText(bool value) { return value ? "true" : "false"; }

constexpr std::uint8_t kRefusedAnswer = 0x00;

}  // namespace

void ConnectionManager::logUnaccepted(std::string_view kind, AppLogLevel level, const std::string& text) {
    if (auto line = unacceptedLog_.filter(kind, text)) log().log(level, *line);
}

// ---- the filter ----

asio::awaitable<void> ConnectionManager::transportDidReceive(Message message, ConnectionId source) {
    // A phone's command passes here on its way to the keys: its debug lines are built only when kept.
    if (log().isEnabled(AppLogLevel::debug))
        log().log(AppLogLevel::debug,
                  "ConnectionManager: Received " + message.description() + " from " + source.description());
    if (message.type != MessageType::connect) {
        // Filtered here, on the transport's executor: a phone's command then goes on without
        // waiting behind the actor's queue; the rest follows the delegate's own hops.
        if (!shouldAccept(message.sequenceNumber, message.type, source)) co_return;
        auto d = delegate();
        if (!d || d->connectionManagerDidReceiveNow(message, source)) co_return;
        co_await d->connectionManagerDidReceive(std::move(message), std::move(source));
        co_return;
    }
    auto body = [this, message = std::move(message), source = std::move(source)]() mutable -> asio::awaitable<void> {
        co_await receiveConnectOnActor(std::move(message), std::move(source));
    };
    co_await onActor(std::move(body));
}

asio::awaitable<void> ConnectionManager::receiveConnectOnActor(Message message, ConnectionId source) {
    // A connection bound to one phone never asks for another: refused before anyone is asked.
    if (const auto bound = boundDeviceNow(source); bound && message.payloadSize() >= sizeof(Uuid::Storage)) {
        const auto requested = Uuid::fromData(ByteView(*message.payload).first(sizeof(Uuid::Storage)));
        if (requested && *requested != *bound) {
            log().log(AppLogLevel::warning,
                      "ConnectionManager: Refusing connect request for another device on a bound connection; "
                      "source=" +
                          source.description() + "; boundDevice=" + bound->uuidString() +
                          "; device=" + requested->uuidString());
            co_await respondOnActor(false, std::move(source), message.sequenceNumber, std::nullopt);
            co_return;
        }
    }
    auto d = delegate();
    if (!d) co_return;
    const auto ticket = nextConnectTicket_++;
    connectsInFlight_.push_back({ticket, source, message.sequenceNumber, false});
    co_await d->connectionManagerDidReceive(std::move(message), std::move(source));
    std::erase_if(connectsInFlight_, [ticket](const ConnectInFlight& c) { return c.ticket == ticket; });
}

bool ConnectionManager::shouldAccept(std::uint16_t sequenceNumber, MessageType type, const ConnectionId& source) {
    if (type == MessageType::connect) return true;
    std::optional<Uuid> device;
    std::optional<std::uint16_t> duplicateOf;
    {
        std::lock_guard lock(bindingsMutex_);
        const auto bound = sourceToDeviceUUID_.find(source);
        if (bound != sourceToDeviceUUID_.end()) {
            device = bound->second;
            const auto last = lastReceivedSequenceNumbers_.find(*device);
            if (last != lastReceivedSequenceNumbers_.end() && isSerialLessThanOrEqual(sequenceNumber, last->second)) {
                duplicateOf = last->second;
            } else {
                lastReceivedSequenceNumbers_[*device] = sequenceNumber;
            }
        }
    }
    const auto seq = std::to_string(sequenceNumber);
    if (!device) {
        logUnaccepted("unknownSource", AppLogLevel::warning,
                      "ConnectionManager: Ignoring message from unknown device; source=" + source.description() +
                          "; msgSeq=" + seq + "; type=" + describe(type));
        return false;
    }
    if (duplicateOf) {
        log().log(AppLogLevel::debug, "ConnectionManager: Ignoring duplicate message; device=" + device->uuidString() +
                                          "; lastSeq=" + std::to_string(*duplicateOf) + "; msgSeq=" + seq +
                                          "; type=" + describe(type));
        return false;
    }
    if (log().isEnabled(AppLogLevel::debug))
        log().log(AppLogLevel::debug, "ConnectionManager: Accepting message; device=" + device->uuidString() +
                                          "; newSeq=" + seq + "; type=" + describe(type));
    return true;
}

// ---- connect answers ----

asio::awaitable<void> ConnectionManager::respondToConnectRequest(bool accepted, ConnectionId source,
                                                                 std::uint16_t sequenceNumber,
                                                                 std::optional<Uuid> deviceUUID) {
    auto body = [this, accepted, source = std::move(source), sequenceNumber,
                 deviceUUID]() mutable -> asio::awaitable<void> {
        co_await respondOnActor(accepted, std::move(source), sequenceNumber, deviceUUID);
    };
    co_await onActor(std::move(body));
}

bool ConnectionManager::hasEnded(const ConnectionId& source, std::uint16_t sequenceNumber) const {
    if (!isRunning_) return true;
    bool found = false;
    for (const auto& inFlight : connectsInFlight_) {
        if (inFlight.source != source || inFlight.sequenceNumber != sequenceNumber) continue;
        if (!inFlight.ended) return false;
        found = true;
    }
    return found;
}

std::vector<std::uint64_t> ConnectionManager::replacedNetworkConnectionIds(const Uuid& device,
                                                                           const ConnectionId& newSource) const {
    std::vector<std::uint64_t> replaced;  // bindingsMutex_ is held by the caller
    // Bluetooth connections never replace anything, nor are they replaced.
    if (!newSource.isNetwork()) return replaced;
    for (const auto& [source, bound] : sourceToDeviceUUID_)
        if (source.isNetwork() && bound == device && source.networkNumber() != newSource.networkNumber())
            replaced.push_back(source.networkNumber());
    return replaced;
}

asio::awaitable<void> ConnectionManager::respondOnActor(bool accepted, ConnectionId source,
                                                        std::uint16_t sequenceNumber, std::optional<Uuid> deviceUUID) {
    const auto seq = std::to_string(sequenceNumber);
    bool success = accepted && deviceUUID.has_value();
    if (accepted && !deviceUUID)
        log().log(AppLogLevel::error, "ConnectionManager: Refusing connect response without device UUID; seq=" + seq +
                                          "; source=" + source.description());
    if (success && hasEnded(source, sequenceNumber)) {
        // The connection ended (or the transports stopped) while its request was decided:
        // nothing is bound to it, and device authorisation forgets it again.
        logUnaccepted("endedAnswer", AppLogLevel::information,
                      "ConnectionManager: Connect answer for an ended connection binds nothing; seq=" + seq +
                          "; source=" + source.description());
        co_await deviceAuthManager_->handleTransportDisconnect(source);
        co_return;
    }
    if (const auto bound = boundDeviceNow(source); success && bound && *bound != *deviceUUID) {
        log().log(AppLogLevel::warning,
                  "ConnectionManager: Refusing to bind a connection to another device; source=" + source.description() +
                      "; boundDevice=" + bound->uuidString() + "; device=" + deviceUUID->uuidString());
        success = false;
        co_await deviceAuthManager_->withdrawRegistration(*deviceUUID, source);
    }
    std::optional<Bytes> networkAnswer;
    if (success && source.isNetwork()) {
        // The token comes first: a connection that closed while its request was decided
        // gets none, and its phone is not reported as let in.
        networkAnswer = co_await socketTransport_->makeDataConnectResponse(source.networkNumber());
        if (networkAnswer->empty() || networkAnswer->front() == kRefusedAnswer || hasEnded(source, sequenceNumber)) {
            logUnaccepted("leftBeforeAnswer", AppLogLevel::information,
                          "ConnectionManager: The phone left before the connect answer; binding nothing; seq=" + seq +
                              "; source=" + source.description());
            co_await deviceAuthManager_->withdrawRegistration(*deviceUUID, source);
            co_return;
        }
    }
    const auto responding = std::string("ConnectionManager: Responding to connect request; success=") +
                            boolText(success) + "; seq=" + seq + "; source=" + source.description();
    if (success || boundDeviceNow(source)) {
        log().log(AppLogLevel::information, responding);
    } else {
        logUnaccepted("refusedAnswer", AppLogLevel::information, responding);
    }
    if (!success) {
        // A refusal changes no binding; a connection that stays bound keeps its slide sockets.
        co_await answerSource(false, source, boundDeviceNow(source).has_value());
        co_return;
    }

    const auto& device = *deviceUUID;
    // Bound before anything is closed or sent, so the phone's next message already passes.
    std::vector<std::uint64_t> replaced;
    {
        std::lock_guard lock(bindingsMutex_);
        replaced = replacedNetworkConnectionIds(device, source);
        for (const auto number : replaced) sourceToDeviceUUID_.erase(ConnectionId::network(number));
        sourceToDeviceUUID_.insert_or_assign(source, device);
        lastReceivedSequenceNumbers_[device] = sequenceNumber;
    }
    log().log(AppLogLevel::information,
              "ConnectionManager: Resetting sequence number for device=" + device.uuidString() + " to " + seq);
    for (const auto number : replaced) {
        log().log(AppLogLevel::information, "ConnectionManager: Closing replaced network connection; oldId=" +
                                                std::to_string(number) + "; newSource=" + source.description());
        co_await socketTransport_->removeConnection(number, SocketConnectionCategory::data, true);
    }
    co_await answerSource(true, source, true, std::move(networkAnswer));
    // The listener addresses are for the phone just accepted; when it has gone meanwhile there is no one to tell.
    if (boundDeviceNow(source) != device) co_return;
    co_await sendSocketAddressOnActor(SocketConnectionCategory::data);
    co_await sendSocketAddressOnActor(SocketConnectionCategory::slideImages);
}

asio::awaitable<void> ConnectionManager::answerSource(bool success, const ConnectionId& source, bool keepSlideBindings,
                                                      std::optional<Bytes> acceptedAnswer) {
    if (source.isBluetooth()) {
        // A write without response, or a legacy text command, has no request to answer.
        if (source.request() && bluetoothTransport_)
            co_await bluetoothTransport_->respondToConnectRequest(success, source.request());
        co_return;
    }
    const auto number = source.networkNumber();
    Bytes payload;
    if (success) {
        // 0x01 and a fresh bind token, or 0x00 when the connection has gone.
        if (acceptedAnswer) {
            payload = std::move(*acceptedAnswer);
        } else {
            payload = co_await socketTransport_->makeDataConnectResponse(number);
        }
    } else {
        if (!keepSlideBindings) co_await socketTransport_->removeSlideBindings(number);
        payload = Bytes{kRefusedAnswer};
    }
    // Always sequence number 0: the answer does not come from the outgoing counter.
    Message answer{0, MessageType::connect, std::move(payload)};
    co_await socketTransport_->send(std::move(answer), number, SocketConnectionCategory::data);
}

// ---- ended connections ----

asio::awaitable<void> ConnectionManager::transportSourceDidDisconnect(ConnectionId source) {
    auto body = [this, source = std::move(source)]() mutable -> asio::awaitable<void> {
        co_await disconnectOnActor(std::move(source));
    };
    co_await onActor(std::move(body));
}

asio::awaitable<void> ConnectionManager::disconnectOnActor(ConnectionId source) {
    std::optional<Uuid> device;
    std::size_t remaining = 0;  // other sources still bound to the device
    {
        std::lock_guard lock(bindingsMutex_);
        if (const auto bound = sourceToDeviceUUID_.find(source); bound != sourceToDeviceUUID_.end()) {
            device = bound->second;
            sourceToDeviceUUID_.erase(bound);
        }
        if (device)
            for (const auto& [other, bound] : sourceToDeviceUUID_)
                if (bound == *device) ++remaining;
    }
    for (auto& inFlight : connectsInFlight_)
        if (inFlight.source == source) inFlight.ended = true;
    if (source.isBluetooth()) {
        log().log(AppLogLevel::information,
                  "ConnectionManager: Bluetooth source disconnected; central=" + source.bluetoothId().uuidString() +
                      "; device=" + (device ? device->uuidString() : std::string("unknown")) + "; legacy=" +
                      boolText(source.isLegacy()) + "; remainingAcceptedSources=" + std::to_string(remaining));
    }
    co_await deviceAuthManager_->handleTransportDisconnect(std::move(source));
}

}  // namespace vt
