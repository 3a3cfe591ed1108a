// Lifecycle, path handling, listeners and advertised addresses of the socket transport.
#include "transport/wifi/socket_transport.h"

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>

#include "core/log.h"

namespace vt {

namespace {

const LogChannel& log() { return LogChannel::network(); }

// Keep-alive finds a phone that vanished without closing (left the Wi-Fi, slept):
// first probe after 30 s of silence, then every 10 s, given up after 3 probes.
constexpr int kKeepaliveIdleSeconds = 30;
constexpr int kKeepaliveIntervalSeconds = 10;
// With these values a phone silent from second 0 is probed at about 30, 40 and 50 s and given up
// at about 60 s.
constexpr int kKeepaliveCount = 3;

}  // namespace

// Both categories get the same keep-alive and endpoint settings; `noDelay` is the one that depends
// on the category.
ListenerParameters makeListenerParameters(SocketConnectionCategory category) {
    ListenerParameters p;
    // Commands are tiny and latency-bound; slide images are bulk and gain from coalescing.
    p.noDelay = category == SocketConnectionCategory::data;
    p.enableKeepalive = true;
    p.keepaliveIdleSeconds = kKeepaliveIdleSeconds;
    p.keepaliveIntervalSeconds = kKeepaliveIntervalSeconds;
    p.keepaliveCount = kKeepaliveCount;
    p.allowLocalEndpointReuse = true;
    return p;
}

// The Actor base is built before the members, so strand() is ready when admission_ takes it. The
// pause function holds its own copy of `timing` and so does not refer back to this object.
SocketTransport::SocketTransport(const asio::any_io_executor& executor, std::shared_ptr<NetworkPlatform> platform,
                                 NetworkInterfaceProvider networkInterfaceProvider, Timing timing,
                                 std::shared_ptr<ConnectionThread> dataConnectionThread)
    : Actor(executor),
      executor_(executor),
      platform_(std::move(platform)),
      timing_(timing),
      dataConnectionThread_(std::move(dataConnectionThread)),
      networkInterfaceProvider_(std::move(networkInterfaceProvider)),
      admission_(strand(), {timing.connectRequestTimeout, timing.slideTokenTimeout, timing.peerLogInterval,
                            [timing](std::chrono::nanoseconds d) { return timing.pause(d); }}) {}

// The platform callbacks come through here holding only a weak pointer, so a path monitor or
// listener owned by the transport does not keep the transport alive in return.
template <class F>
void SocketTransport::spawnWeak(F f) {
    spawnOnWeakActor(weak_from_this(), std::move(f));
}

asio::awaitable<void> SocketTransport::setDelegate(std::weak_ptr<MessageTransportDelegate> delegate) {
    auto body = [self = shared_from_this(), delegate = std::move(delegate)]() -> asio::awaitable<void> {
        // Nothing is awaited while the mutex is held: a suspended coroutine may resume on another
        // thread, and a std::mutex must be unlocked by the thread that locked it.
        std::lock_guard lock(self->delegateMutex_);
        self->delegate_ = delegate;
        co_return;
    };
    co_await onActor(std::move(body));
}

// Makes start() and stop() run one after the other. A stop suspends many times, and a start
// slipping in between would have its new monitor and listeners torn down by the rest of that stop.
// The isLocked() test serves the log line only; the lock itself is what orders the calls.
asio::awaitable<FifoLock::Guard> SocketTransport::lifecycleTurn() {
    if (lifecycleLock_.isLocked())
        log().log(AppLogLevel::debug, "SocketTransport: Waiting for the start or stop in progress");
    co_return co_await lifecycleLock_.lock();
}

asio::awaitable<void> SocketTransport::start() {
    auto body = [self = shared_from_this()]() -> asio::awaitable<void> {
        // The guard needs a name to live until the end of the body; an unnamed one would give the
        // turn back before startOnActor() ran.
        const auto turn = co_await self->lifecycleTurn();
        self->startOnActor();
    };
    co_await onActor(std::move(body));
}

// Starts the path monitor only. The listeners follow from the path updates, through
// handlePathUpdate() and startListeners(). A second start while running changes nothing.
void SocketTransport::startOnActor() {
    if (isRunning_) return;
    log().log(AppLogLevel::information, "SocketTransport: Start network monitoring");
    isRunning_ = true;
    // Raised by each start and each stop, so a retry left from an earlier run recognises itself as
    // stale: one scheduled under 1 finds 3 after a stop and a new start.
    ++listenerGeneration_;
    pathMonitor_ = platform_->makePathMonitor();
    // Installed before the monitor starts, so that its first path is not missed.
    pathMonitor_->setUpdateHandler([weak = weak_from_this()](NetworkPath path) {
        if (auto self = weak.lock())
            self->spawnWeak([path = std::move(path)](SocketTransport& t) { return t.handlePathUpdate(path); });
    });
    pathMonitor_->start();
}

asio::awaitable<void> SocketTransport::stop() {
    auto body = [self = shared_from_this()]() -> asio::awaitable<void> {
        const auto turn = co_await self->lifecycleTurn();
        co_await self->stopOnActor();
    };
    co_await onActor(std::move(body));
}

// Runs the same steps whether or not the service was started; each of them copes with having
// nothing to stop. The caller holds the lifecycle turn throughout, since the waits below let other
// work onto the strand.
asio::awaitable<void> SocketTransport::stopOnActor() {
    log().log(AppLogLevel::information, "SocketTransport: Stopping socket service");
    // Before the first wait, so that work arriving from here on does nothing.
    isRunning_ = false;
    ++listenerGeneration_;
    listenerRetryTask_.cancel();
    listenerRetryTask_ = {};
    if (pathMonitor_) {
        // Detached before the cancel, so no further update is queued. One already on its way ends
        // at the isRunning_ check in handlePathUpdate().
        pathMonitor_->setUpdateHandler({});
        pathMonitor_->cancel();
        pathMonitor_.reset();
    }
    std::vector<NetworkInterfaceOption> none;
    co_await updateAdvertisedInterface(std::move(none));
    stopListener(SocketConnectionCategory::data);
    stopListener(SocketConnectionCategory::slideImages);
    listenerPorts_.clear();
    addresses_.clear();
    // Until empty: each removal waits (for the connection's close, for the delegate).
    while (const auto next = connections_.first())
        co_await removeConnectionOnActor(next->second, next->first, next->first == SocketConnectionCategory::data);
    // The loop ended with no connection left; this drops the empty inner maps that remain.
    connections_.clear();
    slideBindings_.clear();
    log().log(AppLogLevel::information, "SocketTransport: Socket service stopped");
}

// The pointer is compared as an identity and not dereferenced, because the listener may be gone by
// the time a queued event of it runs.
bool SocketTransport::isCurrentListener(SocketConnectionCategory category, const PlatformListener* listener) const {
    const auto found = listeners_.find(category);
    return found != listeners_.end() && found->second.get() == listener;
}

// False also when there is no monitor, so a false answer alone does not mean that the service runs
// or that a path is usable.
bool SocketTransport::isCurrentPathUnsatisfied() const {
    return pathMonitor_ && pathMonitor_->currentPath().status == NetworkPath::Status::unsatisfied;
}

asio::awaitable<void> SocketTransport::refreshInterfacesFromCurrentPath() {
    if (!pathMonitor_) co_return;
    co_await updateAdvertisedInterface(
        networkInterfaceProvider_(networkInterfaceDescriptors(pathMonitor_->currentPath())));
}

asio::awaitable<void> SocketTransport::handlePathUpdate(NetworkPath delivered) {
    if (!isRunning_) co_return;
    // The monitor may already hold a newer path than the one delivered.
    const auto path = pathMonitor_ ? pathMonitor_->currentPath() : std::move(delivered);
    log().log(AppLogLevel::information, "SocketTransport: Network path changed; status=" + path.statusText());
    if (path.status == NetworkPath::Status::unsatisfied) {
        log().log(AppLogLevel::warning,
                  "SocketTransport: Network path unsatisfied; stopping listeners until the path recovers");
        // A retry still waiting would otherwise wake for a path that cannot carry a listener; the
        // next usable path starts the listeners itself.
        listenerRetryTask_.cancel();
        listenerRetryTask_ = {};
        std::vector<NetworkInterfaceOption> none;
        co_await updateAdvertisedInterface(std::move(none));
        stopListener(SocketConnectionCategory::data);
        stopListener(SocketConnectionCategory::slideImages);
        co_await removeAllConnectionsOnActor(true);
        if (auto d = delegate())
            co_await d->transportDidChangeState(TransportType::network, TransportState::poweredOff());
        co_return;
    }
    // The interfaces come first, so a listener that becomes ready finds a current choice to pair
    // its port with. Listeners already open stay open across a usable path change, as
    // startListeners() skips them.
    co_await updateAdvertisedInterface(networkInterfaceProvider_(networkInterfaceDescriptors(path)));
    co_await startListeners();
}

asio::awaitable<void> SocketTransport::startListeners() {
    // Checked again here because handlePathUpdate() and retryListeners() await an interface update
    // first, during which a stop or a path loss can happen.
    if (!isRunning_ || isCurrentPathUnsatisfied()) co_return;
    for (const auto category : kAllSocketConnectionCategories) {
        // A stop during a report below ends the loop: no listener outlives the service.
        if (!isRunning_) co_return;
        if (listeners_.contains(category)) continue;
        log().log(AppLogLevel::information, "SocketTransport: Starting listener for " + describe(category));
        auto creation = platform_->makeListener(makeListenerParameters(category));
        // A failure is reported and the loop goes on, so one category that cannot listen does not
        // hold back the other.
        if (auto* error = std::get_if<PlatformError>(&creation)) {
            log().log(AppLogLevel::error,
                      "SocketTransport: Failed to create listener for " + describe(category) + ": " + error->text);
            if (auto d = delegate())
                co_await d->transportDidChangeState(TransportType::network, TransportState::other(error->text));
            continue;
        }
        auto listener = std::get<std::shared_ptr<PlatformListener>>(std::move(creation));
        const PlatformListener* identity = listener.get();
        // The handler belongs to the listener, so it holds the listener weakly; a shared pointer
        // would make the listener keep itself alive. `identity` travels along so that the event
        // can later be matched with the listener in place.
        listener->setStateHandler([weak = weak_from_this(), weakListener = std::weak_ptr(listener), category,
                                   identity](PlatformListenerState state) {
            auto self = weak.lock();
            if (!self) return;
            std::optional<std::uint16_t> port;
            // Read in the callback, before the hop onto the strand, so the port goes with the
            // state being reported.
            if (auto l = weakListener.lock()) port = l->port();
            self->spawnWeak([state = std::move(state), category, port, identity](SocketTransport& t) {
                return t.handleListenerState(state, category, port, identity);
            });
        });
        listener->setNewConnectionHandler(
            [weak = weak_from_this(), category, identity](std::shared_ptr<PlatformConnection> c) {
                auto self = weak.lock();
                if (!self) {
                    // With the transport gone nobody will take this connection over, so it is
                    // ended here.
                    c->cancel();
                    return;
                }
                self->spawnWeak([c = std::move(c), category, identity](SocketTransport& t) {
                    return t.handleNewConnection(c, category, identity);
                });
            });
        // Registered before it starts, so that isCurrentListener() recognises the events that
        // starting it brings.
        listeners_[category] = listener;
        listener->start();
    }
}

// Forgets the listener together with its port and address, but tells no delegate; a caller that
// has to report the lost address must check for it beforehand. Does nothing for a category without
// a listener.
void SocketTransport::stopListener(SocketConnectionCategory category) {
    const auto found = listeners_.find(category);
    if (found == listeners_.end()) return;
    log().log(AppLogLevel::information, "SocketTransport: Stopping listener for " + describe(category));
    auto listener = found->second;
    // Handlers go before the cancel, so a stop made here does not come back as a `cancelled`
    // state. The local shared pointer keeps the listener alive until the function ends.
    listener->setStateHandler({});
    listener->setNewConnectionHandler({});
    listener->cancel();
    listeners_.erase(category);
    listenerPorts_.erase(category);
    addresses_.erase(category);
}

asio::awaitable<void> SocketTransport::handleListenerState(PlatformListenerState state,
                                                           SocketConnectionCategory category,
                                                           std::optional<std::uint16_t> port,
                                                           const PlatformListener* listener) {
    if (!isRunning_) co_return;
    // A state that was on its way while its listener was stopped or replaced
    // must not act on the listener that took its place.
    if (!isCurrentListener(category, listener)) {
        log().log(AppLogLevel::debug,
                  "SocketTransport: Ignoring state of a replaced listener for " + describe(category));
        co_return;
    }
    const auto cat = describe(category);
    switch (state.kind) {
        case PlatformListenerState::Kind::failed: {
            log().log(AppLogLevel::error,
                      "SocketTransport: Listener for category " + cat + " failed: " + state.errorText);
            // Must be read before stopListener(), which erases the address; afterwards it would be
            // false each time and the delegate would keep an address nobody listens on.
            const bool hadAddress = addresses_.contains(category);
            stopListener(category);
            if (hadAddress)
                if (auto d = socketDelegate()) co_await d->socketTransportDidUpdateAddress(std::nullopt, category);
            if (auto d = delegate())
                co_await d->transportDidChangeState(TransportType::network, TransportState::other(state.errorText));
            scheduleListenerRetry();
            co_return;
        }
        case PlatformListenerState::Kind::ready: {
            if (!isCurrentPathUnsatisfied()) co_await refreshInterfacesFromCurrentPath();
            // The refresh above may have suspended, and the listener may have been stopped or
            // replaced meanwhile; recording its port then would advertise a dead listener.
            if (!isRunning_ || !isCurrentListener(category, listener)) co_return;
            // Without a port there is no address to advertise, so the listener is given up and a
            // new one is tried after the delay.
            if (!port) {
                log().log(AppLogLevel::warning,
                          "SocketTransport: Failed to get listener port for " + cat + "; retrying");
                stopListener(category);
                if (auto d = delegate())
                    co_await d->transportDidChangeState(TransportType::network, TransportState::poweredOff());
                scheduleListenerRetry();
                co_return;
            }
            // Stored before updateAddress(), which builds the address from this port and the
            // advertised interface and yields none if either is missing.
            listenerPorts_[category] = *port;
            co_await updateAddress(category);
            if (const auto address = addresses_.find(category); address != addresses_.end()) {
                log().log(AppLogLevel::information, "SocketTransport: Listener for category " + cat + " is ready at " +
                                                        address->second.ipAddress + ":" + std::to_string(*port));
            } else if (!interfaceChoice_.isManual()) {
                // With an automatic choice, no address means that no interface is advertised at
                // the moment, so the listener is dropped and the whole start is retried later.
                log().log(AppLogLevel::warning,
                          "SocketTransport: Failed to get network address for " + cat + "; retrying");
                stopListener(category);
                if (auto d = delegate())
                    co_await d->transportDidChangeState(TransportType::network, TransportState::poweredOff());
                scheduleListenerRetry();
                co_return;
            } else {
                // With a manual choice the listener and its port are kept: once the selected
                // interface is advertised again, updateAddress() can form the address without a
                // new listener.
                log().log(AppLogLevel::warning, "SocketTransport: Listener for category " + cat +
                                                    " is ready, but selected network interface is unavailable");
            }
            // The data listener alone decides whether the transport counts as available. This is
            // also reached when the manually selected interface is missing.
            if (category == SocketConnectionCategory::data)
                if (auto d = delegate())
                    co_await d->transportDidChangeState(TransportType::network, TransportState::available());
            co_return;
        }
        // Reached by a cancel that did not come from stopListener(), which detaches the handlers
        // first. Unlike a failure it schedules no retry; a later usable path update opens the
        // listener again.
        case PlatformListenerState::Kind::cancelled: {
            log().log(AppLogLevel::warning, "SocketTransport: Listener for category " + cat + " was cancelled");
            const bool hadAddress = addresses_.contains(category);
            stopListener(category);
            if (hadAddress)
                if (auto d = socketDelegate()) co_await d->socketTransportDidUpdateAddress(std::nullopt, category);
            if (category == SocketConnectionCategory::data)
                if (auto d = delegate())
                    co_await d->transportDidChangeState(TransportType::network, TransportState::poweredOff());
            co_return;
        }
        // Neither usable nor lost yet, so there is nothing to record or report.
        case PlatformListenerState::Kind::setup:
        case PlatformListenerState::Kind::waiting: co_return;
    }
}

void SocketTransport::scheduleListenerRetry() {
    // The next usable path starts the listeners anyway.
    if (isCurrentPathUnsatisfied()) return;
    const auto generation = listenerGeneration_;
    // One retry serves both categories: if both listeners fail in quick succession, the second
    // call replaces the first wait, and the single retry starts whatever is missing.
    listenerRetryTask_.cancel();
    listenerRetryTask_ =
        Task::spawn(strand(), [weak = weak_from_this(), generation, timing = timing_]() -> asio::awaitable<void> {
            // Only a weak pointer is held during the delay, so a waiting retry does not keep the
            // transport alive; it is locked after the pause. A pause that returns false ends the
            // retry.
            if (!co_await timing.pause(timing.listenerRetryDelay)) co_return;
            auto self = weak.lock();
            if (!self) co_return;
            co_await self->retryListeners(generation);
        });
}

asio::awaitable<void> SocketTransport::retryListeners(std::uint64_t generation) {
    // Much can change during the delay: the service may have stopped, started anew under another
    // generation, or lost its path. In each case the retry has nothing left to do.
    if (!isRunning_ || generation != listenerGeneration_ || !pathMonitor_ || isCurrentPathUnsatisfied()) co_return;
    co_await refreshInterfacesFromCurrentPath();
    co_await startListeners();
}

// Derives the address afresh from the advertised interface and the listener's port, and reports
// only a change. With port 50000 recorded, the first call stores and reports the address, a
// repeated call returns early, and a call after the interface was withdrawn erases it and reports
// nullopt once.
asio::awaitable<void> SocketTransport::updateAddress(SocketConnectionCategory category) {
    std::optional<SocketAddress> address;
    const auto advertised = interfaceChoice_.advertised();
    const auto port = listenerPorts_.find(category);
    if (advertised && port != listenerPorts_.end()) address = SocketAddress{advertised->ipAddress, port->second};
    const auto current = addresses_.find(category);
    const std::optional<SocketAddress> previous =
        current == addresses_.end() ? std::nullopt : std::optional<SocketAddress>(current->second);
    if (address == previous) co_return;
    if (address) {
        addresses_[category] = *address;
    } else {
        addresses_.erase(category);
    }
    // The map already holds the new value at this point, so an address() call made while the
    // delegate is being awaited agrees with the report.
    if (auto d = socketDelegate()) co_await d->socketTransportDidUpdateAddress(address, category);
}

// Both categories share the one advertised interface, so a change of it can alter both addresses.
asio::awaitable<void> SocketTransport::updateAllAddresses() {
    co_await updateAddress(SocketConnectionCategory::data);
    co_await updateAddress(SocketConnectionCategory::slideImages);
}

// Looks the address up on the strand and returns a copy; nullopt while no listener port and
// interface have been paired.
asio::awaitable<std::optional<SocketAddress>> SocketTransport::address(SocketConnectionCategory category) {
    auto body = [self = shared_from_this(), category]() -> asio::awaitable<std::optional<SocketAddress>> {
        const auto found = self->addresses_.find(category);
        if (found == self->addresses_.end()) co_return std::nullopt;
        co_return found->second;
    };
    co_return co_await onActor(std::move(body));
}

// Can hold a port while address() gives nullopt, namely when the listener is ready but the
// manually selected interface is unavailable.
asio::awaitable<std::optional<std::uint16_t>> SocketTransport::listenerPort(SocketConnectionCategory category) {
    auto body = [self = shared_from_this(), category]() -> asio::awaitable<std::optional<std::uint16_t>> {
        const auto found = self->listenerPorts_.find(category);
        if (found == self->listenerPorts_.end()) co_return std::nullopt;
        co_return found->second;
    };
    co_return co_await onActor(std::move(body));
}

}  // namespace vt
