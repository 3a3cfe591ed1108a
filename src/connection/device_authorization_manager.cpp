#include "connection/device_authorization_manager.h"

#include <algorithm>
#include <utility>

#include "core/async/one_shot.h"
#include "core/log.h"
#include "core/setting_keys.h"
#include "core/text.h"

namespace vt {

namespace {

const LogChannel& log() { return LogChannel::general(); }

const char* boolText(bool value) { return value ? "true" : "false"; }

// The keys a refusal pauses besides the phone's identifier: the connection, and
// where it came from, which a peer cannot change by naming another phone.
std::vector<std::string> peerKeys(const ConnectionId& connection) {
    if (connection.isBluetooth()) return {"central:" + connection.bluetoothId().uuidString()};
    std::vector<std::string> keys{"network:" + std::to_string(connection.networkNumber())};
    if (!connection.peerHost().empty()) keys.push_back("host:" + connection.peerHost());
    return keys;
}

}  // namespace

std::shared_ptr<DeviceAuthorizationManager> DeviceAuthorizationManager::create(
    MainActor& main, std::shared_ptr<PairedDeviceLookup> store, std::shared_ptr<ConnectRequestDialog> dialog,
    UserDefaults& defaults, Options options) {
    std::shared_ptr<DeviceAuthorizationManager> manager(
        new DeviceAuthorizationManager(main, std::move(store), std::move(dialog), defaults, std::move(options)));
    MainActor* mainActor = &main;
    manager->storeObserver_ =
        manager->store_->addChangeObserver([weak = std::weak_ptr<DeviceAuthorizationManager>(manager), mainActor] {
            // The change is read in a task of its own, after the write that reported it has finished.
            mainActor->post([weak] {
                if (auto self = weak.lock()) self->updatePairedDevices();
            });
        });
    manager->loadPairedDevices();
    return manager;
}

DeviceAuthorizationManager::DeviceAuthorizationManager(MainActor& main, std::shared_ptr<PairedDeviceLookup> store,
                                                       std::shared_ptr<ConnectRequestDialog> dialog,
                                                       UserDefaults& defaults, Options options)
    : main_(main),
      store_(std::move(store)),
      dialog_(std::move(dialog)),
      defaults_(defaults),
      options_(std::move(options)),
      refusedLog_(LogRateLimiter::kDefaultBurst, LogRateLimiter::kDefaultInterval, options_.now) {}

void DeviceAuthorizationManager::logRefused(std::string_view kind, AppLogLevel level, const std::string& text) {
    if (auto line = refusedLog_.filter(kind, text)) log().log(level, *line);
}

DeviceAuthorizationManager::~DeviceAuthorizationManager() {
    if (storeObserver_) store_->removeChangeObserver(*storeObserver_);
}

template <class F>
asio::awaitable<void> DeviceAuthorizationManager::onMainActor(F work) {
    auto self = shared_from_this();
    auto call = [self, work = std::move(work)]() mutable { work(*self); };
    co_await onMain(main_, std::move(call));
}

// ---- paired devices ----

void DeviceAuthorizationManager::loadPairedDevices() {
    log().log(AppLogLevel::information, "DeviceAuthorizationManager: Loading paired devices from CoreData");
    readPairedDevices("DeviceAuthorizationManager: Failed to load paired devices from CoreData: ");
}

void DeviceAuthorizationManager::updatePairedDevices() {
    readPairedDevices("DeviceAuthorizationManager: Failed to update paired devices: ");
}

void DeviceAuthorizationManager::readPairedDevices(const std::string& failurePrefix) {
    auto fetched = store_->fetchPairedDeviceIds();
    if (auto* error = std::get_if<std::string>(&fetched)) {
        log().log(AppLogLevel::error, failurePrefix + *error);
        return;
    }
    const auto& records = std::get<std::vector<std::optional<Uuid>>>(fetched);
    pairedDeviceIds_.clear();
    // A record without an identifier never stands for a phone.
    for (const auto& id : records)
        if (id && *id != Uuid{}) pairedDeviceIds_.push_back(*id);
    log().log(AppLogLevel::information, "DeviceAuthorizationManager: Updated paired devices from CoreData; count=" +
                                            std::to_string(records.size()));
}

bool DeviceAuthorizationManager::isPaired(const Uuid& deviceId) const {
    return std::find(pairedDeviceIds_.begin(), pairedDeviceIds_.end(), deviceId) != pairedDeviceIds_.end();
}

// ---- the decision ----

asio::awaitable<bool> DeviceAuthorizationManager::authorize(Uuid deviceId, std::optional<std::string> name,
                                                            ConnectionId connection) {
    OneShot<bool> decision;
    auto self = shared_from_this();
    main_.post([self, deviceId, name = std::move(name), connection = std::move(connection),
                completer = decision.completer()]() mutable {
        self->authorizeNow(deviceId, std::move(name), std::move(connection),
                           [completer](bool allowed) { completer.complete(allowed); });
    });
    const auto allowed = co_await decision.wait();
    // A decision that was dropped unanswered lets nobody in.
    co_return allowed.value_or(false);
}

void DeviceAuthorizationManager::authorizeNow(const Uuid& deviceId, std::optional<std::string> name,
                                              ConnectionId connection, std::function<void(bool)> done) {
    const auto id = deviceId.uuidString();
    const bool paired = isPaired(deviceId);
    const bool alreadyConnected =
        connectedBluetoothDevices_.contains(deviceId) || connectedNetworkDevices_.contains(deviceId);
    log().log(AppLogLevel::debug, std::string("DeviceAuthorizationManager: Authorization check; device=") + id +
                                      "; paired=" + boolText(paired) +
                                      "; alreadyConnected=" + boolText(alreadyConnected));
    if (paired || alreadyConnected) {
        registerConnection(deviceId, connection);
        done(true);
        return;
    }
    if (!defaults_.boolForKey(setting_keys::kAllowRequests)) {
        logRefused("blocked", AppLogLevel::information,
                   "DeviceAuthorizationManager: Rejecting connect request; new requests are blocked in settings; "
                   "device=" +
                       id);
        done(false);
        return;
    }
    // One dialog at a time: another phone's request does not queue a second one behind it.
    if (!pendingConnectDialogs_.contains(deviceId)) {
        if (!pendingConnectDialogs_.empty()) {
            logRefused("dialogShowing", AppLogLevel::information,
                       "DeviceAuthorizationManager: Rejecting connect request; another connect-request dialog is "
                       "showing; device=" +
                           id);
            done(false);
            return;
        }
        if (isDeclinedRecently(deviceId)) {
            logRefused("declinedRecently", AppLogLevel::information,
                       "DeviceAuthorizationManager: Rejecting connect request; the device was declined recently; "
                       "device=" +
                           id);
            done(false);
            return;
        }
        // A peer that names a fresh identifier with every request is still the one refused.
        if (isPeerDeclinedRecently(connection)) {
            logRefused("peerDeclinedRecently", AppLogLevel::information,
                       "DeviceAuthorizationManager: Rejecting connect request; its connection or address was declined "
                       "recently; device=" +
                           id + "; source=" + connection.description());
            done(false);
            return;
        }
    }
    requestApproval(deviceId, Waiter{std::move(connection), std::move(name), std::move(done)});
}

bool DeviceAuthorizationManager::isDeclinedRecently(const Uuid& deviceId) {
    const auto now = options_.now();
    std::erase_if(declinedUntil_, [now](const auto& entry) { return entry.second <= now; });
    return declinedUntil_.contains(deviceId);
}

bool DeviceAuthorizationManager::isPeerDeclinedRecently(const ConnectionId& connection) {
    const auto now = options_.now();
    std::erase_if(declinedPeersUntil_, [now](const auto& entry) { return entry.second <= now; });
    const auto keys = peerKeys(connection);
    return std::any_of(keys.begin(), keys.end(), [this](const auto& key) { return declinedPeersUntil_.contains(key); });
}

void DeviceAuthorizationManager::requestApproval(const Uuid& deviceId, Waiter waiter) {
    if (auto pending = pendingConnectDialogs_.find(deviceId); pending != pendingConnectDialogs_.end()) {
        // The phone asked again while its dialog shows: it shares that dialog's answer.
        pending->second.waiters.push_back(std::move(waiter));
        return;
    }
    log().log(AppLogLevel::information, "DeviceAuthorizationManager: Showing connect-request dialog for " +
                                            (waiter.name ? logSafeText(*waiter.name) : std::string("nil")) + " with " +
                                            deviceId.uuidString());
    const auto shownName = waiter.name ? *waiter.name : options_.localize(kUnknownNameKey);
    const auto serial = nextDialogSerial_++;
    auto& pending = pendingConnectDialogs_[deviceId];
    pending.serial = serial;
    pending.waiters.push_back(std::move(waiter));
    MainActor* main = &main_;
    ConnectDialogAnswer answer([weak = weak_from_this(), main, deviceId, serial](bool allowed) {
        // Always a task of its own: the answer may come while show() is still running.
        main->post([weak, deviceId, serial, allowed] {
            if (auto self = weak.lock()) self->dialogDidAnswer(deviceId, serial, allowed);
        });
    });
    dialog_->show(shownName, std::move(answer));
}

void DeviceAuthorizationManager::dialogDidAnswer(const Uuid& deviceId, std::uint64_t serial, bool allowed) {
    const auto pending = pendingConnectDialogs_.find(deviceId);
    if (pending == pendingConnectDialogs_.end() || pending->second.serial != serial) return;
    auto waiters = std::move(pending->second.waiters);
    pendingConnectDialogs_.erase(pending);
    if (!allowed) {
        const auto until = options_.now() + kDeclinedRequestCooldown;
        declinedUntil_[deviceId] = until;
        for (const auto& waiter : waiters)
            for (auto& key : peerKeys(waiter.connection)) declinedPeersUntil_[std::move(key)] = until;
    }
    for (auto& waiter : waiters) {
        if (!allowed) {
            waiter.done(false);
            continue;
        }
        // The user approved the phone: it is stored even when this connection has gone.
        store_->savePairedDevice(deviceId, waiter.name, options_.localize(kUnknownNameKey));
        if (waiter.connectionEnded) {
            // A registration for a connection that no longer exists would let the phone in later
            // as "already connected", paired or not.
            log().log(AppLogLevel::information,
                      "DeviceAuthorizationManager: Not registering a connection that ended during its "
                      "connect-request dialog; device=" +
                          deviceId.uuidString() + "; source=" + waiter.connection.description());
            waiter.done(false);
            continue;
        }
        registerConnection(deviceId, waiter.connection);
        waiter.done(true);
    }
}

void DeviceAuthorizationManager::registerConnection(const Uuid& deviceId, const ConnectionId& connection) {
    if (connection.isNetwork()) {
        connectedNetworkDevices_[deviceId] = connection.networkNumber();
    } else {
        connectedBluetoothDevices_[deviceId] = connection.bluetoothId();
        // The legacy mark follows the phone's latest Bluetooth request.
        if (connection.isLegacy()) {
            legacyBluetoothDevices_.insert(deviceId);
        } else {
            legacyBluetoothDevices_.erase(deviceId);
        }
    }
    phonesChanged();
}

// ---- ended connections ----

std::optional<Uuid> DeviceAuthorizationManager::deviceUUID(const ConnectionId& connection) const {
    if (connection.isNetwork()) {
        for (const auto& [device, number] : connectedNetworkDevices_)
            if (number == connection.networkNumber()) return device;
    } else {
        for (const auto& [device, central] : connectedBluetoothDevices_)
            if (central == connection.bluetoothId()) return device;
    }
    return std::nullopt;
}

asio::awaitable<void> DeviceAuthorizationManager::handleTransportDisconnect(ConnectionId connection) {
    auto work = [connection](DeviceAuthorizationManager& self) { self.handleTransportDisconnectNow(connection); };
    co_await onMainActor(std::move(work));
}

void DeviceAuthorizationManager::handleTransportDisconnectNow(const ConnectionId& connection) {
    for (auto& [device, pending] : pendingConnectDialogs_)
        for (auto& waiter : pending.waiters)
            if (waiter.connection == connection) waiter.connectionEnded = true;
    const auto device = deviceUUID(connection);
    if (!device) {
        // Most often a peer that was never let in: its leaving is no fault.
        logRefused("unknownDisconnect", AppLogLevel::debug,
                   "DeviceAuthorizationManager: Received disconnect for an unknown or already disconnected source; "
                   "source=" +
                       connection.description());
        return;
    }
    log().log(AppLogLevel::information, "DeviceAuthorizationManager: Transport disconnected; device=" +
                                            device->uuidString() + "; source=" + connection.description());
    if (connection.isNetwork()) {
        connectedNetworkDevices_.erase(*device);
    } else {
        connectedBluetoothDevices_.erase(*device);
        legacyBluetoothDevices_.erase(*device);
    }
    phonesChanged();
}

asio::awaitable<void> DeviceAuthorizationManager::handleTransportsStopped() {
    auto work = [](DeviceAuthorizationManager& self) {
        const auto count = self.connectedNetworkDevices_.size() + self.connectedBluetoothDevices_.size();
        if (count > 0)
            log().log(AppLogLevel::information,
                      "DeviceAuthorizationManager: Transports stopped; forgetting connected devices; count=" +
                          std::to_string(count));
        self.connectedNetworkDevices_.clear();
        self.connectedBluetoothDevices_.clear();
        self.legacyBluetoothDevices_.clear();
        for (auto& [device, pending] : self.pendingConnectDialogs_)
            for (auto& waiter : pending.waiters) waiter.connectionEnded = true;
        if (count > 0) self.phonesChanged();
    };
    co_await onMainActor(std::move(work));
}

asio::awaitable<void> DeviceAuthorizationManager::withdrawRegistration(Uuid deviceId, ConnectionId connection) {
    auto work = [deviceId, connection](DeviceAuthorizationManager& self) {
        bool removed = false;
        if (connection.isNetwork()) {
            const auto entry = self.connectedNetworkDevices_.find(deviceId);
            if (entry != self.connectedNetworkDevices_.end() && entry->second == connection.networkNumber()) {
                self.connectedNetworkDevices_.erase(entry);
                removed = true;
            }
        } else {
            const auto entry = self.connectedBluetoothDevices_.find(deviceId);
            if (entry != self.connectedBluetoothDevices_.end() && entry->second == connection.bluetoothId()) {
                self.connectedBluetoothDevices_.erase(entry);
                self.legacyBluetoothDevices_.erase(deviceId);
                removed = true;
            }
        }
        if (removed) {
            log().log(AppLogLevel::information, "DeviceAuthorizationManager: Withdrawing registration; device=" +
                                                    deviceId.uuidString() + "; source=" + connection.description());
            self.phonesChanged();
        }
    };
    co_await onMainActor(std::move(work));
}

bool DeviceAuthorizationManager::hasConnectedPhones() {
    return !connectedNetworkDevices_.empty() || !connectedBluetoothDevices_.empty();
}

bool DeviceAuthorizationManager::hasOnlyLegacyConnections() {
    if (connectedNetworkDevices_.empty() && connectedBluetoothDevices_.empty()) return false;
    if (!connectedNetworkDevices_.empty()) return false;
    for (const auto& [device, central] : connectedBluetoothDevices_)
        if (!legacyBluetoothDevices_.contains(device)) return false;
    return true;
}

}  // namespace vt
