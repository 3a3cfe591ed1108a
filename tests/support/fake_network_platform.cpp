#include "support/fake_network_platform.h"

#include <algorithm>

namespace vt::test {

// ---------------------------------------------------------------- FakeConnection

void FakeConnection::setStateHandler(StateHandler handler) {
    std::lock_guard lock(mutex_);
    stateHandler_ = std::move(handler);
}

void FakeConnection::start(const asio::any_io_executor&) {
    PlatformConnectionState state;
    {
        std::lock_guard lock(mutex_);
        if (started_) return;
        started_ = true;
        if (state_.kind == PlatformConnectionState::Kind::cancelled) return;
        state_ = stateAfterStart_;
        state = state_;
    }
    report(state);
}

PlatformConnectionState FakeConnection::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void FakeConnection::setStateAfterStart(PlatformConnectionState state) {
    std::lock_guard lock(mutex_);
    stateAfterStart_ = std::move(state);
}

void FakeConnection::setState(PlatformConnectionState state) {
    bool started;
    {
        std::lock_guard lock(mutex_);
        state_ = state;
        started = started_;
    }
    if (started) report(std::move(state));
}

void FakeConnection::setStateSilently(PlatformConnectionState state) {
    std::lock_guard lock(mutex_);
    state_ = std::move(state);
}

void FakeConnection::report(PlatformConnectionState state) {
    StateHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = stateHandler_;
    }
    if (handler) handler(std::move(state));
}

void FakeConnection::receiveSome(std::size_t maxCount, ReceiveCompletion completion) {
    std::unique_lock lock(mutex_);
    pendingReceive_.emplace(maxCount, std::move(completion));
    deliverIfPossible(lock);
}

void FakeConnection::deliverIfPossible(std::unique_lock<std::mutex>& lock) {
    if (!pendingReceive_) return;
    auto& [maxCount, completion] = *pendingReceive_;
    ReceiveResult result;
    if (receiveError_) {
        result.error = PlatformError{*receiveError_};
    } else if (!inbound_.empty()) {
        const auto count = static_cast<std::ptrdiff_t>(std::min(maxCount, inbound_.size()));
        result.bytes.assign(inbound_.begin(), inbound_.begin() + count);
        inbound_.erase(inbound_.begin(), inbound_.begin() + count);
        // The end of the stream travels with the last bytes.
        result.isEndOfStream = inboundEnded_ && inbound_.empty();
    } else if (inboundEnded_) {
        result.isEndOfStream = true;
    } else {
        return;
    }
    auto done = std::move(completion);
    pendingReceive_.reset();
    lock.unlock();
    done(std::move(result));
    lock.lock();
}

void FakeConnection::pushInbound(ByteView bytes, bool endOfStream) {
    std::unique_lock lock(mutex_);
    inbound_.insert(inbound_.end(), bytes.begin(), bytes.end());
    if (endOfStream) inboundEnded_ = true;
    deliverIfPossible(lock);
}

void FakeConnection::pushFrame(ByteView payload, bool endOfStream) {
    Bytes frame = uint64Data(payload.size());
    frame.insert(frame.end(), payload.begin(), payload.end());
    pushInbound(frame, endOfStream);
}

void FakeConnection::endStream() {
    std::unique_lock lock(mutex_);
    inboundEnded_ = true;
    deliverIfPossible(lock);
}

void FakeConnection::failReceive(std::string error) {
    std::unique_lock lock(mutex_);
    receiveError_ = std::move(error);
    deliverIfPossible(lock);
}

void FakeConnection::send(std::vector<SharedBytes> parts, SendCompletion completion) {
    std::optional<PlatformError> error;
    {
        std::lock_guard lock(mutex_);
        Bytes frame;
        for (const auto& p : parts)
            if (p) frame.insert(frame.end(), p->begin(), p->end());
        sentFrames_.push_back(std::move(frame));
        if (holdSends_) {
            heldSends_.push_back(std::move(completion));
            return;
        }
        if (sendError_) error = PlatformError{*sendError_};
    }
    completion(error);
}

void FakeConnection::cancel() {
    bool report;
    {
        std::unique_lock lock(mutex_);
        ++cancelCount_;
        report = state_.kind != PlatformConnectionState::Kind::cancelled && started_;
        state_ = PlatformConnectionState::cancelled();
        receiveError_ = kCancelledErrorText;
        deliverIfPossible(lock);
    }
    // Held sends stay with the test, which may complete them late as the platform would.
    if (report) this->report(PlatformConnectionState::cancelled());
}

void FakeConnection::holdSends(bool hold) {
    std::lock_guard lock(mutex_);
    holdSends_ = hold;
}

bool FakeConnection::completeHeldSend(std::optional<std::string> error) {
    SendCompletion completion;
    {
        std::lock_guard lock(mutex_);
        if (heldSends_.empty()) return false;
        completion = std::move(heldSends_.front());
        heldSends_.pop_front();
    }
    completion(error ? std::optional(PlatformError{*error}) : std::nullopt);
    return true;
}

std::size_t FakeConnection::heldSendCount() const {
    std::lock_guard lock(mutex_);
    return heldSends_.size();
}

void FakeConnection::failSendsWith(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    sendError_ = std::move(error);
}

std::vector<Bytes> FakeConnection::sentFrames() const {
    std::lock_guard lock(mutex_);
    return sentFrames_;
}

std::vector<Bytes> FakeConnection::sentPayloads() const {
    std::vector<Bytes> out;
    for (auto frame : sentFrames()) {
        if (frame.size() < 8) continue;
        out.emplace_back(frame.begin() + 8, frame.end());
    }
    return out;
}

bool FakeConnection::isStarted() const {
    std::lock_guard lock(mutex_);
    return started_;
}

int FakeConnection::cancelCount() const {
    std::lock_guard lock(mutex_);
    return cancelCount_;
}

// ---------------------------------------------------------------- FakeListener

void FakeListener::setStateHandler(StateHandler handler) {
    std::lock_guard lock(mutex_);
    if (handler) lastStateHandler_ = handler;
    stateHandler_ = std::move(handler);
}

void FakeListener::emitStateThroughLastHandler(PlatformListenerState state) {
    StateHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = lastStateHandler_;
    }
    if (handler) handler(std::move(state));
}

void FakeListener::setNewConnectionHandler(NewConnectionHandler handler) {
    std::lock_guard lock(mutex_);
    if (handler) lastNewConnectionHandler_ = handler;
    newConnectionHandler_ = std::move(handler);
}

bool FakeListener::acceptThroughLastHandler(std::shared_ptr<PlatformConnection> connection) {
    NewConnectionHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = lastNewConnectionHandler_;
    }
    if (!handler) return false;
    handler(std::move(connection));
    return true;
}

std::optional<std::uint16_t> FakeListener::port() const {
    std::lock_guard lock(mutex_);
    return port_;
}

void FakeListener::start() {
    bool ready;
    {
        std::lock_guard lock(mutex_);
        started_ = true;
        ready = readyOnStart_;
    }
    if (ready) emitState(PlatformListenerState::ready());
}

void FakeListener::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
}

void FakeListener::setPort(std::optional<std::uint16_t> port) {
    std::lock_guard lock(mutex_);
    port_ = port;
}

void FakeListener::setReadyOnStart(bool ready) {
    std::lock_guard lock(mutex_);
    readyOnStart_ = ready;
}

void FakeListener::emitState(PlatformListenerState state) {
    StateHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = stateHandler_;
    }
    if (handler) handler(std::move(state));
}

bool FakeListener::accept(std::shared_ptr<PlatformConnection> connection) {
    NewConnectionHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = newConnectionHandler_;
    }
    if (!handler) return false;
    handler(std::move(connection));
    return true;
}

bool FakeListener::isStarted() const {
    std::lock_guard lock(mutex_);
    return started_;
}

bool FakeListener::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

bool FakeListener::hasHandlers() const {
    std::lock_guard lock(mutex_);
    return stateHandler_ != nullptr || newConnectionHandler_ != nullptr;
}

// ---------------------------------------------------------------- FakePathMonitor

void FakePathMonitor::setUpdateHandler(UpdateHandler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void FakePathMonitor::start() {
    NetworkPath path;
    UpdateHandler handler;
    {
        std::lock_guard lock(mutex_);
        path = current_;
        handler = handler_;
    }
    if (handler) handler(std::move(path));
}

void FakePathMonitor::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    handler_ = nullptr;
}

NetworkPath FakePathMonitor::currentPath() const {
    std::lock_guard lock(mutex_);
    return current_;
}

void FakePathMonitor::deliver(NetworkPath path) {
    setCurrentPath(path);
    deliverStale(std::move(path));
}

void FakePathMonitor::setCurrentPath(NetworkPath path) {
    std::lock_guard lock(mutex_);
    current_ = std::move(path);
}

void FakePathMonitor::deliverStale(NetworkPath path) {
    UpdateHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = handler_;
    }
    if (handler) handler(std::move(path));
}

bool FakePathMonitor::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

NetworkPath satisfiedPath(std::vector<PathInterface> interfaces, std::vector<NetworkInterfaceType> used) {
    return {NetworkPath::Status::satisfied, std::move(interfaces), std::move(used)};
}

NetworkPath unsatisfiedPath() { return {NetworkPath::Status::unsatisfied, {}, {}}; }

// ---------------------------------------------------------------- FakeNetworkPlatform

std::shared_ptr<PathMonitor> FakeNetworkPlatform::makePathMonitor() {
    std::lock_guard lock(mutex_);
    auto monitor = std::make_shared<FakePathMonitor>(initialPath_);
    monitors_.push_back(monitor);
    return monitor;
}

ListenerCreation FakeNetworkPlatform::makeListener(const ListenerParameters& parameters) {
    std::shared_ptr<NetworkPlatform> real;
    {
        std::lock_guard lock(mutex_);
        requested_.push_back(parameters);
        if (failuresLeft_ > 0) {
            --failuresLeft_;
            return PlatformError{failureText_};
        }
        real = realListeners_;
        if (!real) {
            auto listener = std::make_shared<FakeListener>(parameters, nextPort_++);
            listeners_.push_back(listener);
            return std::shared_ptr<PlatformListener>(listener);
        }
    }
    return real->makeListener(parameters);
}

void FakeNetworkPlatform::failNextListenerCreations(int count, std::string error) {
    std::lock_guard lock(mutex_);
    failuresLeft_ = count;
    failureText_ = std::move(error);
}

void FakeNetworkPlatform::setInitialPath(NetworkPath path) {
    std::lock_guard lock(mutex_);
    initialPath_ = std::move(path);
}

std::shared_ptr<FakePathMonitor> FakeNetworkPlatform::monitor() const {
    std::lock_guard lock(mutex_);
    return monitors_.empty() ? nullptr : monitors_.back();
}

std::size_t FakeNetworkPlatform::monitorCount() const {
    std::lock_guard lock(mutex_);
    return monitors_.size();
}

std::vector<std::shared_ptr<FakeListener>> FakeNetworkPlatform::listeners() const {
    std::lock_guard lock(mutex_);
    return listeners_;
}

std::size_t FakeNetworkPlatform::listenerCreationCount() const {
    std::lock_guard lock(mutex_);
    return requested_.size();
}

std::shared_ptr<FakeListener> FakeNetworkPlatform::latestListener(bool data) const {
    std::lock_guard lock(mutex_);
    for (auto it = listeners_.rbegin(); it != listeners_.rend(); ++it)
        if ((*it)->parameters().noDelay == data) return *it;
    return nullptr;
}

std::vector<ListenerParameters> FakeNetworkPlatform::requestedParameters() const {
    std::lock_guard lock(mutex_);
    return requested_;
}

}  // namespace vt::test
