#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/actor.h"
#include "core/async/fifo_lock.h"
#include "core/async/task.h"
#include "core/log.h"
#include "core/log_rate_limiter.h"
#include "core/message.h"
#include "core/types.h"
#include "transport/message_transport.h"
#include "transport/wifi/network_interface_choice.h"
#include "transport/wifi/network_interfaces.h"
#include "transport/wifi/connection_thread.h"
#include "transport/wifi/network_platform.h"
#include "transport/wifi/peer_admission.h"
#include "transport/wifi/slide_socket_bindings.h"
#include "transport/wifi/socket_connection.h"
#include "transport/wifi/socket_connection_set.h"
#include "transport/wifi/socket_transport_delegate.h"

namespace vt {

// Time-outs and delays of the socket transport; tests shorten them.
struct SocketTransportTiming {
    std::chrono::nanoseconds dataSendTimeout = SocketConnection::kDataSendTimeout;
    std::chrono::nanoseconds slideImagesSendTimeout = SocketConnection::kSlideImagesSendTimeout;
    // A failed listener is recreated after this pause, so a flapping interface cannot spin.
    std::chrono::nanoseconds listenerRetryDelay = std::chrono::milliseconds(500);
    // Gives a rejected slide socket time to read its 0x00 reply before it is closed.
    std::chrono::nanoseconds slideSocketRejectCloseDelay = std::chrono::milliseconds(100);
    // A phone sends its connect request, and its slide socket the token, as soon as
    // it is connected; a peer silent for this long only holds a place that a phone needs.
    std::chrono::nanoseconds connectRequestTimeout = std::chrono::seconds(10);
    std::chrono::nanoseconds slideTokenTimeout = std::chrono::seconds(10);
    // Lines caused by peers that are not accepted: a few of each kind, then one
    // line per interval, which carries the count of those held back.
    std::chrono::nanoseconds peerLogInterval = LogRateLimiter::kDefaultInterval;
    // The wait behind the listener retry and the admission deadlines; tests put a
    // manual clock here. Unset: the steady clock.
    Sleep sleep;
    // The same for the connections' send time-outs, apart so that a test can hold
    // one kind of wait without the other.
    Sleep sendTimeoutSleep;

    // Waits `duration` on `sleep`; false when the waiting task was cancelled.
    asio::awaitable<bool> pause(std::chrono::nanoseconds duration) const { return sleepOn(sleep, duration); }
};

// The TCP settings of a category's listener.
ListenerParameters makeListenerParameters(SocketConnectionCategory category);

// The Wi-Fi transport: follows the network path, keeps one TCP listener per
// category while a usable path exists, advertises an address per category,
// owns the accepted connections and binds each slide socket to the data
// connection of its phone by a one-time-issued bind token. The open
// connections, the admission of peers not yet accepted, the slide-socket
// bindings and the interface choice are each a part of their own; this class
// ties them to the listeners and the delegate.
//
// An actor: every field is touched only on its strand. Operations that other
// objects call hop onto the strand; they may suspend, and other work of the
// transport runs in those gaps. Made with std::make_shared: platform callbacks
// and connections hold it weakly.
class SocketTransport final : public Actor,
                              public MessageTransport,
                              public SocketConnectionDelegate,
                              public std::enable_shared_from_this<SocketTransport> {
public:
    using Timing = SocketTransportTiming;
    static constexpr std::size_t kMaxOpenConnectionsPerCategory = PeerAdmission::kMaxOpenConnectionsPerCategory;
    static constexpr std::size_t kBindTokenSize = 16;

    // With `dataConnectionThread`, data connections read, write and pass on their
    // phones' commands there, beside the transport's own loop; without it, on `executor`.
    SocketTransport(const asio::any_io_executor& executor, std::shared_ptr<NetworkPlatform> platform,
                    NetworkInterfaceProvider networkInterfaceProvider, Timing timing = {},
                    std::shared_ptr<ConnectionThread> dataConnectionThread = nullptr);

    // MessageTransport. The delegate gets the socket reports too when it is a SocketTransportDelegate.
    asio::awaitable<void> setDelegate(std::weak_ptr<MessageTransportDelegate> delegate) override;
    asio::awaitable<void> start() override;
    asio::awaitable<void> stop() override;
    // To every accepted phone: slide images to authorised slide sockets, everything else to answered data connections.
    asio::awaitable<void> send(Message message) override;

    // With a connection number: to that connection of the category, whatever its pairing.
    // Without a category: slideImages for a slide image, data for every other type.
    asio::awaitable<void> send(Message message, std::optional<std::uint64_t> connectionNumber,
                               std::optional<SocketConnectionCategory> category);
    // The payload answering an accepted connect request: 0x01 and a fresh bind
    // token, or 0x00 when the data connection no longer exists.
    asio::awaitable<Bytes> makeDataConnectResponse(std::uint64_t dataConnection);
    // Withdraws the data connection's token and unbinds its slide sockets (left open); returns their numbers.
    asio::awaitable<std::vector<std::uint64_t>> removeSlideBindings(std::uint64_t dataConnection);
    asio::awaitable<void> removeConnection(std::uint64_t number, SocketConnectionCategory category,
                                           bool notifyDelegate);
    asio::awaitable<void> removeAllConnections(bool notifyDelegate);
    // The user's interface choice; from then on the transport stays in manual mode.
    asio::awaitable<void> selectNetworkInterface(std::string interfaceName);

    // Read on the transport's strand.
    asio::awaitable<std::optional<SocketAddress>> address(SocketConnectionCategory category);
    asio::awaitable<std::optional<std::uint16_t>> listenerPort(SocketConnectionCategory category);
    asio::awaitable<std::size_t> connectionCount(SocketConnectionCategory category);
    asio::awaitable<NetworkInterfaceSelectionState> networkInterfaceSelectionState();

    // SocketConnectionDelegate
    asio::awaitable<void> connectionDidReceive(std::shared_ptr<SocketConnection> connection, Message message) override;
    asio::awaitable<void> connectionDidClose(std::shared_ptr<SocketConnection> connection) override;

private:
    // Lifecycle, path and listeners.
    // start() and stop() run one at a time: one that arrives while the other
    // waits (a stop waits for the delegate and for connections to close) runs after it.
    asio::awaitable<FifoLock::Guard> lifecycleTurn();
    void startOnActor();
    asio::awaitable<void> stopOnActor();
    bool isCurrentListener(SocketConnectionCategory category, const PlatformListener* listener) const;
    asio::awaitable<void> handlePathUpdate(NetworkPath delivered);
    asio::awaitable<void> startListeners();
    void stopListener(SocketConnectionCategory category);
    asio::awaitable<void> handleListenerState(PlatformListenerState state, SocketConnectionCategory category,
                                              std::optional<std::uint16_t> port, const PlatformListener* listener);
    asio::awaitable<void> retryListeners(std::uint64_t generation);
    void scheduleListenerRetry();
    asio::awaitable<void> refreshInterfacesFromCurrentPath();
    asio::awaitable<void> updateAllAddresses();
    asio::awaitable<void> updateAddress(SocketConnectionCategory category);
    bool isCurrentPathUnsatisfied() const;

    // Accepted connections, sending and slide sockets.
    asio::awaitable<void> handleNewConnection(std::shared_ptr<PlatformConnection> connection,
                                              SocketConnectionCategory category, const PlatformListener* listener);
    bool isAcceptedConnection(SocketConnectionCategory category, std::uint64_t number) const;
    // A data connection's connect request goes to the delegate, which may wait for the user.
    asio::awaitable<void> deliverConnectRequest(Message message, std::uint64_t number, ConnectionId source);
    static asio::awaitable<void> admissionTimedOut(std::weak_ptr<SocketTransport> weak, std::uint64_t number,
                                                   SocketConnectionCategory category);
    asio::awaitable<void> handleAdmissionTimeout(std::uint64_t number, SocketConnectionCategory category);
    asio::awaitable<void> sendOnActor(Message message, std::optional<std::uint64_t> connectionNumber,
                                      std::optional<SocketConnectionCategory> category);
    asio::awaitable<void> handleSlideSocketMessage(Message message, std::uint64_t number);
    asio::awaitable<void> replyToSlideSocket(std::uint64_t number, std::uint8_t result);
    asio::awaitable<void> rejectSlideSocket(std::uint64_t number);
    Bytes makeDataConnectResponseNow(std::uint64_t dataConnection);
    std::vector<std::uint64_t> removeSlideBindingsNow(std::uint64_t dataConnection);
    asio::awaitable<bool> ensureDataConnectionReady(std::uint64_t dataConnection);
    asio::awaitable<void> removeConnectionOnActor(std::uint64_t number, SocketConnectionCategory category,
                                                  bool notifyDelegate);
    asio::awaitable<void> removeAllConnectionsOnActor(bool notifyDelegate);

    // Interface choice.
    asio::awaitable<void> updateAdvertisedInterface(std::vector<NetworkInterfaceOption> options);
    asio::awaitable<void> selectNetworkInterfaceOnActor(std::string interfaceName);
    asio::awaitable<void> refreshNetworkInterfaces(NetworkInterfaceSelectionState previous);

    // An accepted phone's data connection passes its messages on from its own
    // executor, without the hop onto the strand; false for any other.
    bool isDirectDelivery(const SocketConnection& connection, const Message& message) const;
    // Read from data connections' executors too, hence under `delegateMutex_`.
    std::shared_ptr<MessageTransportDelegate> delegate() const {
        std::lock_guard lock(delegateMutex_);
        return delegate_.lock();
    }
    std::shared_ptr<SocketTransportDelegate> socketDelegate() const {
        return std::dynamic_pointer_cast<SocketTransportDelegate>(delegate());
    }
    // Starts `f(transport)` on the strand while the transport still exists.
    template <class F>
    void spawnWeak(F f);

    const asio::any_io_executor executor_;
    const std::shared_ptr<NetworkPlatform> platform_;
    const Timing timing_;
    // Declared before the connections: their sockets go before its event loop.
    const std::shared_ptr<ConnectionThread> dataConnectionThread_;

    mutable std::mutex delegateMutex_;
    std::weak_ptr<MessageTransportDelegate> delegate_;
    const NetworkInterfaceProvider networkInterfaceProvider_;
    std::shared_ptr<PathMonitor> pathMonitor_;
    std::map<SocketConnectionCategory, std::shared_ptr<PlatformListener>> listeners_;
    std::map<SocketConnectionCategory, std::uint16_t> listenerPorts_;
    std::map<SocketConnectionCategory, SocketAddress> addresses_;
    NetworkInterfaceChoice interfaceChoice_;
    SocketConnectionSet connections_;
    PeerAdmission admission_;
    SlideSocketBindings slideBindings_;
    bool isRunning_ = false;
    std::uint64_t listenerGeneration_ = 0;
    Task listenerRetryTask_;
    FifoLock lifecycleLock_;
};

}  // namespace vt
