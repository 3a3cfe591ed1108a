#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "transport/wifi/network_platform.h"

namespace vt::test {

// A platform connection driven by the test: it plays every state, delivers
// inbound bytes as the test pushes them and records or holds what is sent.
class FakeConnection final : public PlatformConnection, public std::enable_shared_from_this<FakeConnection> {
public:
    static constexpr const char* kCancelledErrorText = "Operation canceled";

    explicit FakeConnection(std::string endpoint = "127.0.0.1:50000") : endpoint_(std::move(endpoint)) {}

    // PlatformConnection
    std::string endpointDescription() const override { return endpoint_; }
    void setStateHandler(StateHandler handler) override;
    void start(const asio::any_io_executor& callbackExecutor) override;
    PlatformConnectionState state() const override;
    void receiveSome(std::size_t maxCount, ReceiveCompletion completion) override;
    void send(std::vector<SharedBytes> parts, SendCompletion completion) override;
    void cancel() override;

    // The state start() moves to; `ready` unless changed before the start.
    void setStateAfterStart(PlatformConnectionState state);
    // Changes the state and reports it (after start).
    void setState(PlatformConnectionState state);
    // Changes the state without a report, as when the report is still on its way.
    void setStateSilently(PlatformConnectionState state);

    // Inbound side.
    // With `endOfStream` the peer closes its side together with these bytes.
    void pushInbound(ByteView bytes, bool endOfStream = false);
    void pushFrame(ByteView payload, bool endOfStream = false);  // 8-byte big-endian length, then the payload
    void endStream();                                            // the peer closed its side
    void failReceive(std::string error);

    // Outbound side. By default every send completes at once without error.
    void holdSends(bool hold);
    // Completes the oldest held send; false when none is held.
    bool completeHeldSend(std::optional<std::string> error = std::nullopt);
    std::size_t heldSendCount() const;
    void failSendsWith(std::optional<std::string> error);
    // Every frame handed to send(), in order, prefix included.
    std::vector<Bytes> sentFrames() const;
    // The payloads of the sent frames, prefix removed.
    std::vector<Bytes> sentPayloads() const;

    bool isStarted() const;
    int cancelCount() const;

private:
    void deliverIfPossible(std::unique_lock<std::mutex>& lock);
    void report(PlatformConnectionState state);

    const std::string endpoint_;
    mutable std::mutex mutex_;
    StateHandler stateHandler_;
    PlatformConnectionState state_ = PlatformConnectionState::setup();
    PlatformConnectionState stateAfterStart_ = PlatformConnectionState::ready();
    bool started_ = false;
    int cancelCount_ = 0;
    Bytes inbound_;
    bool inboundEnded_ = false;
    std::optional<std::string> receiveError_;
    std::optional<std::pair<std::size_t, ReceiveCompletion>> pendingReceive_;
    bool holdSends_ = false;
    std::optional<std::string> sendError_;
    std::deque<SendCompletion> heldSends_;
    std::vector<Bytes> sentFrames_;
};

// A listener driven by the test: it reports `ready` on start unless told not
// to, and hands over the connections the test accepts.
class FakeListener final : public PlatformListener {
public:
    explicit FakeListener(ListenerParameters parameters, std::uint16_t port) : parameters_(parameters), port_(port) {}

    void setStateHandler(StateHandler handler) override;
    void setNewConnectionHandler(NewConnectionHandler handler) override;
    std::optional<std::uint16_t> port() const override;
    void start() override;
    void cancel() override;

    const ListenerParameters& parameters() const { return parameters_; }
    void setPort(std::optional<std::uint16_t> port);
    void setReadyOnStart(bool ready);
    // Reports a state as the platform would (dropped when no handler is set).
    void emitState(PlatformListenerState state);
    // Reports a state through the last handler ever set, as a report already on
    // its way when the listener was stopped would arrive.
    void emitStateThroughLastHandler(PlatformListenerState state);
    // Hands over a new connection; false when no handler is set.
    bool accept(std::shared_ptr<PlatformConnection> connection);
    // Hands over a connection through the last handler ever set, as an accept
    // already on its way when the listener was stopped would arrive.
    bool acceptThroughLastHandler(std::shared_ptr<PlatformConnection> connection);
    bool isStarted() const;
    bool isCancelled() const;
    bool hasHandlers() const;

private:
    const ListenerParameters parameters_;
    mutable std::mutex mutex_;
    std::optional<std::uint16_t> port_;
    bool readyOnStart_ = true;
    bool started_ = false;
    bool cancelled_ = false;
    StateHandler stateHandler_;
    StateHandler lastStateHandler_;
    NewConnectionHandler newConnectionHandler_;
    NewConnectionHandler lastNewConnectionHandler_;
};

// A path monitor whose path the test sets.
class FakePathMonitor final : public PathMonitor {
public:
    explicit FakePathMonitor(NetworkPath initial) : current_(std::move(initial)) {}

    void setUpdateHandler(UpdateHandler handler) override;
    void start() override;  // delivers the current path
    void cancel() override;
    NetworkPath currentPath() const override;

    // Makes `path` current and delivers it.
    void deliver(NetworkPath path);
    // Makes `path` current without a delivery (a newer path the monitor already holds).
    void setCurrentPath(NetworkPath path);
    // Delivers `path` while the current path stays as it is.
    void deliverStale(NetworkPath path);
    bool isCancelled() const;

private:
    mutable std::mutex mutex_;
    NetworkPath current_;
    UpdateHandler handler_;
    bool cancelled_ = false;
};

// A path with one interface of each given name and type; `used` types carry traffic.
NetworkPath satisfiedPath(std::vector<PathInterface> interfaces = {{"en0", NetworkInterfaceType::wiredEthernet}},
                          std::vector<NetworkInterfaceType> used = {NetworkInterfaceType::wiredEthernet});
NetworkPath unsatisfiedPath();

// The Wi-Fi platform for tests: fake path monitors, and listeners that are
// either fakes or, with `realListeners`, real TCP listeners (bound to loopback).
class FakeNetworkPlatform final : public NetworkPlatform {
public:
    explicit FakeNetworkPlatform(NetworkPath initialPath = satisfiedPath(),
                                 std::shared_ptr<NetworkPlatform> realListeners = nullptr)
        : initialPath_(std::move(initialPath)), realListeners_(std::move(realListeners)) {}

    std::shared_ptr<PathMonitor> makePathMonitor() override;
    ListenerCreation makeListener(const ListenerParameters& parameters) override;

    // The next `count` listener creations fail with `error`.
    void failNextListenerCreations(int count, std::string error);
    void setInitialPath(NetworkPath path);

    std::shared_ptr<FakePathMonitor> monitor() const;  // the latest one
    std::size_t monitorCount() const;
    // Every listener made, in order of creation (fakes only).
    std::vector<std::shared_ptr<FakeListener>> listeners() const;
    std::size_t listenerCreationCount() const;
    // The latest fake listener with these parameters' no-delay setting (data: true).
    std::shared_ptr<FakeListener> latestListener(bool data) const;
    std::vector<ListenerParameters> requestedParameters() const;

private:
    mutable std::mutex mutex_;
    NetworkPath initialPath_;
    std::shared_ptr<NetworkPlatform> realListeners_;
    std::vector<std::shared_ptr<FakePathMonitor>> monitors_;
    std::vector<std::shared_ptr<FakeListener>> listeners_;
    std::vector<ListenerParameters> requested_;
    int failuresLeft_ = 0;
    std::string failureText_;
    std::uint16_t nextPort_ = 50100;
};

}  // namespace vt::test
