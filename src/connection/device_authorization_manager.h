#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "connection/connect_request_dialog.h"
#include "connection/paired_device_lookup.h"
#include "core/async/main_actor.h"
#include "core/log.h"
#include "core/log_rate_limiter.h"
#include "core/types.h"
#include "core/user_defaults.h"
#include "core/uuid.h"
#include "presentation/device_authorization_querying.h"

namespace vt {

// Decides whether a phone's connect request is let in (paired, already
// connected, or approved by the user in the connect-request dialog unless new
// requests are blocked) and keeps the registry of connected phones.
//
// All state lives on the main actor. The awaitable operations may be entered
// from any executor: they run their work on the main actor and resume the
// caller on its own executor. Made with create().
class DeviceAuthorizationManager final : public DeviceAuthorizationQuerying,
                                         public std::enable_shared_from_this<DeviceAuthorizationManager> {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // Looks up a user-visible text by key.
    using Localizer = std::function<std::string(std::string_view key)>;

    static constexpr const char* kUnknownNameKey = "unknown_text";
    // A phone whose request was declined or timed out is refused without a dialog
    // this long, so a phone cannot keep the dialog up by asking again and again.
    // The pause holds for the connection and the remote address (Wi-Fi) or the
    // central (Bluetooth) it asked from as well, so a fresh identifier does not end it.
    static constexpr std::chrono::seconds kDeclinedRequestCooldown{30};

    struct Options {
        Clock now = [] { return std::chrono::steady_clock::now(); };
        // Without a string table a key stands for its text.
        Localizer localize = [](std::string_view key) { return std::string(key); };
    };

    // Loads the paired phones and follows the store's changes. Call on the main actor.
    static std::shared_ptr<DeviceAuthorizationManager> create(MainActor& main,
                                                              std::shared_ptr<PairedDeviceLookup> store,
                                                              std::shared_ptr<ConnectRequestDialog> dialog,
                                                              UserDefaults& defaults, Options options);
    static std::shared_ptr<DeviceAuthorizationManager> create(MainActor& main,
                                                              std::shared_ptr<PairedDeviceLookup> store,
                                                              std::shared_ptr<ConnectRequestDialog> dialog,
                                                              UserDefaults& defaults) {
        return create(main, std::move(store), std::move(dialog), defaults, Options{});
    }

    ~DeviceAuthorizationManager() override;
    DeviceAuthorizationManager(const DeviceAuthorizationManager&) = delete;
    DeviceAuthorizationManager& operator=(const DeviceAuthorizationManager&) = delete;

    // authorize(deviceId:name:connection:): true lets the phone in on `connection`.
    // May wait as long as the connect-request dialog.
    asio::awaitable<bool> authorize(Uuid deviceId, std::optional<std::string> name, ConnectionId connection);
    // A connection ended: its phone leaves the registry.
    asio::awaitable<void> handleTransportDisconnect(ConnectionId connection);
    // The transports stopped: no registration outlives the connections it was made for.
    asio::awaitable<void> handleTransportsStopped();
    // The connection manager refused a connection that authorize() let in: the
    // phone's registration with that connection is withdrawn.
    asio::awaitable<void> withdrawRegistration(Uuid deviceId, ConnectionId connection);

    // Main actor only.
    bool hasOnlyLegacyConnections() override;
    bool hasConnectedPhones() override;
    // Called on the main actor after every change of the connected phones.
    void setPhonesObserver(std::function<void()> observer) { phonesObserver_ = std::move(observer); }
    void handleTransportDisconnectNow(const ConnectionId& connection);
    // The identifiers of the paired phones, as last read from the store.
    const std::vector<Uuid>& pairedDeviceIds() const { return pairedDeviceIds_; }
    const std::map<Uuid, Uuid>& connectedBluetoothDevices() const { return connectedBluetoothDevices_; }
    const std::map<Uuid, std::uint64_t>& connectedNetworkDevices() const { return connectedNetworkDevices_; }
    const std::set<Uuid>& legacyBluetoothDevices() const { return legacyBluetoothDevices_; }
    // The requests of the phone that wait for its dialog's answer.
    std::size_t pendingRequestCount(const Uuid& deviceId) const {
        const auto pending = pendingConnectDialogs_.find(deviceId);
        return pending == pendingConnectDialogs_.end() ? 0 : pending->second.waiters.size();
    }

private:
    // One request waiting for a dialog's answer.
    struct Waiter {
        ConnectionId connection;
        std::optional<std::string> name;
        std::function<void(bool)> done;
        bool connectionEnded = false;
    };
    struct PendingDialog {
        std::uint64_t serial = 0;
        std::vector<Waiter> waiters;
    };

    DeviceAuthorizationManager(MainActor& main, std::shared_ptr<PairedDeviceLookup> store,
                               std::shared_ptr<ConnectRequestDialog> dialog, UserDefaults& defaults, Options options);

    void loadPairedDevices();
    void updatePairedDevices();
    // When the store cannot be read, the last list read stays in force.
    void readPairedDevices(const std::string& failurePrefix);
    bool isPaired(const Uuid& deviceId) const;
    void authorizeNow(const Uuid& deviceId, std::optional<std::string> name, ConnectionId connection,
                      std::function<void(bool)> done);
    void requestApproval(const Uuid& deviceId, Waiter waiter);
    void dialogDidAnswer(const Uuid& deviceId, std::uint64_t serial, bool allowed);
    bool isDeclinedRecently(const Uuid& deviceId);
    bool isPeerDeclinedRecently(const ConnectionId& connection);
    // A line caused by a phone that is not let in: through the limiter under `kind`.
    void logRefused(std::string_view kind, AppLogLevel level, const std::string& text);
    void registerConnection(const Uuid& deviceId, const ConnectionId& connection);
    std::optional<Uuid> deviceUUID(const ConnectionId& connection) const;
    // Runs `work` on the main actor and waits for it.
    template <class F>
    asio::awaitable<void> onMainActor(F work);

    MainActor& main_;
    const std::shared_ptr<PairedDeviceLookup> store_;
    const std::shared_ptr<ConnectRequestDialog> dialog_;
    UserDefaults& defaults_;
    const Options options_;
    std::optional<PairedDeviceLookup::ObserverToken> storeObserver_;

    std::vector<Uuid> pairedDeviceIds_;
    std::map<Uuid, Uuid> connectedBluetoothDevices_;
    std::function<void()> phonesObserver_;
    void phonesChanged() {
        if (phonesObserver_) phonesObserver_();
    }
    std::map<Uuid, std::uint64_t> connectedNetworkDevices_;
    std::set<Uuid> legacyBluetoothDevices_;
    std::map<Uuid, PendingDialog> pendingConnectDialogs_;
    std::map<Uuid, std::chrono::steady_clock::time_point> declinedUntil_;
    // By connection, remote address and central ("network:5", "host:192.0.2.7", "central:<UUID>").
    std::map<std::string, std::chrono::steady_clock::time_point> declinedPeersUntil_;
    LogRateLimiter refusedLog_;
    std::uint64_t nextDialogSerial_ = 1;
};

}  // namespace vt
