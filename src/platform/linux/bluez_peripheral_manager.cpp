/*
 * Publishes a GATT service and an advertisement through BlueZ and reports adapter state, links,
 * writes and subscriptions to a delegate. begin() opens the bus, starts a loop thread and has it
 * follow BlueZ's signals and look for an adapter. The public calls mostly post work to that
 * thread, which owns the D-Bus objects, while updateValue writes to the notify sockets on its
 * caller's thread. What both sides need lies under mutex_, which is released before the delegate
 * is called. Publishing and advertising do nothing without an adapter, so they belong after a
 * discovery that found one.
 */
#include "platform/linux/bluez_peripheral_manager.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include <sdbus-c++/sdbus-c++.h>

#include "core/log.h"
#include "platform/linux/bluez_bus_loop.h"

namespace vt::platform {

namespace {

const LogChannel& log() { return LogChannel::bluetooth(); }

const std::string kBluez = "org.bluez";
const std::string kObjectManager = "org.freedesktop.DBus.ObjectManager";
const std::string kProperties = "org.freedesktop.DBus.Properties";
const std::string kAdapter = "org.bluez.Adapter1";
const std::string kGattManager = "org.bluez.GattManager1";
const std::string kAdvertisingManager = "org.bluez.LEAdvertisingManager1";
const std::string kGattService = "org.bluez.GattService1";
const std::string kGattCharacteristic = "org.bluez.GattCharacteristic1";
const std::string kAdvertisement = "org.bluez.LEAdvertisement1";
const std::string kDevice = "org.bluez.Device1";
const std::string kApplicationPath = "/app/vantorelle/gatt";
const std::string kAdvertisementPath = "/app/vantorelle/advertisement0";
const std::string kNotPermitted = "org.bluez.Error.NotPermitted";
const std::string kNotSupported = "org.bluez.Error.NotSupported";
const std::string kInvalidOffset = "org.bluez.Error.InvalidOffset";
const std::string kFailed = "org.bluez.Error.Failed";
// ATT's default MTU less the 3-byte header of a notification, when the device tells no MTU.
constexpr std::uint16_t kDefaultMtu = 23;
constexpr std::size_t kAttHeaderSize = 3;
// ATT allows one outstanding request per device; this leaves room for many devices.
constexpr std::size_t kMaxPendingWrites = 256;
// Names the central identifiers: a fixed namespace of this application.
constexpr Uuid::Storage kCentralNamespace{0x6f, 0x1c, 0x2b, 0x3a, 0x9d, 0x4e, 0x4f, 0x5a,
                                          0x8b, 0x7c, 0x1d, 0x2e, 0x3f, 0x40, 0x51, 0x62};

using Options = std::map<std::string, sdbus::Variant>;
using ManagedObjects = std::map<sdbus::ObjectPath, std::map<std::string, std::map<std::string, sdbus::Variant>>>;

// The cause is the same every time the service is started: said once per process.
void logUnavailableOnce(const std::string& cause) {
    // The flag is shared by all causes, so once one has been logged a different one stays silent
    // too.
    static std::once_flag once;
    std::call_once(once, [&] {
        log().log(AppLogLevel::warning, "BluezPeripheralManager: Bluetooth LE is unavailable; " + cause);
    });
}

// Reads one entry of a D-Bus dictionary. A missing key and a value of another type both give
// nullopt, so callers treat malformed input like absent input. T has to be the exact D-Bus type:
// an MTU sent as a 32-bit number would not be found as a 16-bit one.
template <class T>
std::optional<T> option(const Options& options, const std::string& key) {
    const auto found = options.find(key);
    if (found == options.end()) return std::nullopt;
    try {
        return found->second.get<T>();
    } catch (const sdbus::Error&) {
        return std::nullopt;
    }
}

std::string lowerUuid(const Uuid& uuid) {
    auto text = uuid.uuidString();
    // The parameter is unsigned char because tolower is undefined for negative values, which a
    // plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Translates the property bits into BlueZ's flag names; a characteristic with write and indicate
// set gives "write", "indicate". A bit without a line here is not announced to BlueZ.
std::vector<std::string> flags(std::uint8_t properties) {
    std::vector<std::string> out;
    if (properties & CharacteristicProperty::read) out.emplace_back("read");
    if (properties & CharacteristicProperty::writeWithoutResponse) out.emplace_back("write-without-response");
    if (properties & CharacteristicProperty::write) out.emplace_back("write");
    if (properties & CharacteristicProperty::indicate) out.emplace_back("indicate");
    return out;
}

std::string errorText(const sdbus::Error& e) { return e.getMessage().empty() ? e.getName() : e.getMessage(); }

// The PeripheralManager over BlueZ. Callbacks reach the delegate on the loop thread, apart from
// the report of a failed bus connection, which begin() makes on its caller's thread.
class BluezPeripheralManager final : public PeripheralManager {
public:
    BluezPeripheralManager(BluezPlatform::Options options, std::weak_ptr<PeripheralManagerDelegate> delegate)
        : options_(std::move(options)), delegate_(std::move(delegate)) {}

    ~BluezPeripheralManager() override {
        // Without a loop no connection was opened, so there are no proxies, objects or sockets to
        // release.
        if (!loop_) return;
        // The loop thread goes first; then what lives on its connection, then the connection.
        loop_->stop();
        // With the thread joined no handler can run any more, and the match slots and objects,
        // whose callbacks hold `this`, can go while their connection still exists.
        matches_.clear();
        deviceProxies_.clear();
        pendingWrites_.clear();
        advertisement_.reset();
        characteristics_.clear();
        service_.reset();
        application_.reset();
        adapter_.reset();
        root_.reset();
        std::lock_guard lock(mutex_);
        // These are our ends of the socket pairs; closing them shows bluetoothd a hang-up. The
        // delegate is not told of these endings.
        for (auto& s : subscriptions_) close(s.fd);
        subscriptions_.clear();
    }

    // Kept apart from the constructor, so the delegate is called on a finished object. If the bus
    // cannot be opened, loop_ stays null and later requests are dropped by onLoop.
    void begin() {
        std::unique_ptr<sdbus::IConnection> connection;
        try {
            connection = options_.busAddress ? sdbus::createSessionBusConnectionWithAddress(*options_.busAddress)
                                             : sdbus::createSystemBusConnection();
        } catch (const sdbus::Error& e) {
            logUnavailableOnce("no system bus: " + errorText(e));
            setState(PeripheralManagerState::unsupported);
            return;
        }
        loop_ = std::make_unique<BluezBusLoop>(std::move(connection));
        // Has to come before start(), because the loop thread reads the watch without a lock.
        loop_->setWatch({[this] { return collectNotifySockets(); },
                         [this](const std::vector<pollfd>& fired) { handleNotifySockets(fired); }});
        loop_->start();
        // The matches are installed before the first look at the bus, so an adapter that turns up
        // while the discovery is under way is not missed.
        loop_->post([this] {
            followBluez();
            discoverAdapter();
        });
    }

    PeripheralManagerState state() const override { return state_.load(); }
    bool isAdvertising() const override { return advertising_.load(); }

    void stopAdvertising() override {
        // Cleared on the caller's thread, so isAdvertising() is false as soon as this returns,
        // before BlueZ has been told.
        advertising_.store(false);
        onLoop([this] {
            // Makes the reply to a registration still under way count as outdated; without this it
            // could set advertising_ again after the stop.
            ++advertisementGeneration_;
            if (!advertisement_) return;
            callAdapter(kAdvertisingManager, "UnregisterAdvertisement", sdbus::ObjectPath(kAdvertisementPath));
            advertisement_.reset();
        });
    }

    void removeAllServices() override {
        onLoop([this] { removeApplication(); });
    }

    void addService(std::shared_ptr<const MutableService> service) override {
        onLoop([this, service = std::move(service)] { publish(service); });
    }

    void startAdvertising(const std::string& localName, const std::vector<Uuid>& serviceUuids) override {
        onLoop([this, localName, serviceUuids] { advertise(localName, serviceUuids); });
    }

    // Sends one value to the subscribers of a characteristic and returns false if it was held
    // back. The caller then repeats the same value after
    // peripheralManagerIsReadyToUpdateSubscribers. With no matching subscription there is nothing
    // to refuse and the result is true. May run on any thread; the mutex is held throughout, so a
    // socket cannot be closed between the check and the send.
    bool updateValue(ByteView value, const std::shared_ptr<const MutableCharacteristic>& characteristic,
                     const std::vector<std::shared_ptr<const Central>>& centrals) override {
        std::lock_guard lock(mutex_);
        std::vector<Subscription*> targets;
        bool full = false;
        const auto isRecipient = [&](const Uuid& id) {
            return std::any_of(centrals.begin(), centrals.end(), [&](const auto& c) { return c->identifier == id; });
        };
        // A phone accepted while a message is under way is not among its recipients, yet may hear the rest.
        const auto isAdmitted = [&](const Uuid& id) { return isRecipient(id) || acceptedIds_.contains(id); };
        for (auto& s : subscriptions_) {
            // Compared by UUID, so a characteristic object other than the published one still
            // finds its subscribers.
            if (s.characteristic->uuid != characteristic->uuid) continue;
            if (perDeviceSockets_) {
                // With a socket per device the recipients can be told apart, so the others are
                // simply left out and do not hold the message back.
                if (isRecipient(s.central->identifier)) targets.push_back(&s);
                continue;
            }
            // One socket for every subscribed device: what goes in reaches them all, so it is
            // written only while every connected central is accepted. Until then it waits;
            // a central that leaves, or one accepted meanwhile, lets it go on.
            bool everyoneIsAdmitted = true;
            // Example: A and B are connected and only A is a recipient. As long as B is not
            // accepted either, nothing is written, since B would hear it too; once B leaves or is
            // accepted, the value can go out.
            for (const auto& [path, device] : connectedDevices_)
                everyoneIsAdmitted = everyoneIsAdmitted && isAdmitted(device->identifier);
            // Its first subscriber counts while it has not been seen leaving (its link may not be known).
            if (!s.reported && !connectedDevices_.contains(s.devicePath))
                everyoneIsAdmitted = everyoneIsAdmitted && isAdmitted(s.central->identifier);
            if (everyoneIsAdmitted) {
                targets.push_back(&s);
            } else {
                // Marks the socket so that the loop asks for writability and later reports
                // readiness, just as for a full buffer.
                s.waiting = true;
                full = true;
            }
        }
        // All or nothing: a full socket refuses the whole update until it drains.
        for (auto* s : targets) {
            // Checks all targets with a zero timeout before the first byte is sent, so that one
            // full socket does not leave the others with a value that will be sent again.
            pollfd p{s->fd, POLLOUT, 0};
            if (poll(&p, 1, 0) == 1 && (p.revents & POLLOUT)) continue;
            s->waiting = true;
            full = true;
        }
        if (!full) {
            for (auto* s : targets) {
                // Errors other than EAGAIN are passed over here: a socket whose far end has closed
                // is cleaned up by handleNotifySockets. MSG_NOSIGNAL keeps such a send from
                // raising SIGPIPE.
                if (::send(s->fd, value.data(), value.size(), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0 || errno != EAGAIN)
                    continue;
                s->waiting = true;
                full = s == targets.front();  // nothing went out yet: refuse as a whole
                if (full) break;
            }
        }
        // The loop may be asleep in a poll that does not ask for writability; waking it makes it
        // collect the sockets again, now with the waiting flags.
        if (full && loop_) loop_->wake();
        return !full;
    }

    // Answers a write by its number. The D-Bus reply object lives on the loop thread, so the
    // answer is posted and this may be called from any thread, also from within the delegate's
    // callback.
    void respond(const AttRequest& request, AttResult result) override {
        onLoop([this, number = request.number(), result] {
            const auto found = pendingWrites_.find(number);
            if (found == pendingWrites_.end()) return;  // answered already, or needs no answer
            // Taken out of the map before replying, so a second answer to the same number finds
            // nothing and is ignored.
            auto reply = std::move(found->second);
            pendingWrites_.erase(found);
            switch (result) {
                case AttResult::success: reply.returnResults(); break;
                case AttResult::writeNotPermitted:
                    reply.returnError(sdbus::Error(kNotPermitted, "Write not permitted"));
                    break;
                case AttResult::requestNotSupported:
                    reply.returnError(sdbus::Error(kNotSupported, "Request not supported"));
                    break;
                case AttResult::applicationError: reply.returnError(sdbus::Error(kFailed, "Request given up")); break;
            }
        });
    }

    void setAcceptedCentrals(std::vector<Uuid> centrals) override {
        std::lock_guard lock(mutex_);
        // Replaces the whole set; a central missing from the new list is no longer accepted from
        // the next updateValue on.
        acceptedIds_ = std::set<Uuid>(centrals.begin(), centrals.end());
    }

    void disconnect(const Central& central) override {
        // The identifier is turned back into a path through devicePaths_, which centralOf fills.
        // An identifier not met before is ignored.
        onLoop([this, id = central.identifier] {
            const auto found = devicePaths_.find(id);
            if (found == devicePaths_.end()) return;
            auto& proxy = deviceProxies_[found->second];
            // Created on first use and kept in the map, because the call is still pending when
            // this returns. deviceLeft and loseAdapter drop it.
            if (!proxy) {
                proxy = sdbus::createProxy(loop_->connection(), kBluez, found->second);
                proxy->finishRegistration();
            }
            proxy->callMethodAsync("Disconnect").onInterface(kDevice).uponReplyInvoke([](const sdbus::Error* error) {
                // Success is not handled here: the end of the link arrives as a Connected change
                // or as the removal of the device.
                if (error)
                    log().log(AppLogLevel::warning, "BluezPeripheralManager: Disconnect failed: " + errorText(*error));
            });
        });
    }

private:
    // One open notify socket. The entry owns its descriptor by hand: a copy of the struct shares
    // the number, so the code that erases an entry from subscriptions_ has to close it exactly
    // once.
    struct Subscription {
        // The device that acquired the socket; with one socket for every device, the first subscriber.
        std::string devicePath;
        std::shared_ptr<const Central> central;
        std::shared_ptr<const MutableCharacteristic> characteristic;
        // Our end of the pair made in acquireNotify; the other end belongs to bluetoothd.
        int fd = -1;
        // Set by updateValue when it holds a value back, and cleared for all entries together in
        // handleNotifySockets.
        bool waiting = false;
        // Its unsubscribe was reported when its device left.
        bool reported = false;
    };

    // Posts work to the loop thread in call order, so an addService followed by startAdvertising
    // is carried out in that order. The work captures `this` bare; the destructor makes that sound
    // by stopping the loop first.
    template <class F>
    void onLoop(F work) {
        if (loop_) loop_->post(std::move(work));
    }

    // Locking gives a strong reference for the length of the callback; a delegate that is gone
    // gives null and is skipped.
    std::shared_ptr<PeripheralManagerDelegate> delegate() const { return delegate_.lock(); }

    // `always`: also a state equal to the last, which a fresh Bluetooth service or adapter needs acting on.
    void setState(PeripheralManagerState state, bool always = false) {
        // The new state is stored before the delegate hears of it, so state() already agrees
        // inside the callback. The exchange compares and stores in one step.
        if (state_.exchange(state) == state && !always) return;
        if (auto d = delegate()) d->peripheralManagerDidUpdateState(*this);
    }

    template <class... Args>
    void callAdapter(const std::string& interface, const std::string& method, const Args&... args) {
        // A call without an adapter is dropped. Callers rely on this: loseAdapter resets the proxy
        // first, and the cleanup after it then sends nothing.
        if (!adapter_) return;
        // The caller does not wait and failures are merely logged. The reply comes after this
        // returns, so the handler keeps its own copy of the method name.
        adapter_->callMethodAsync(method).onInterface(interface).withArguments(args...).uponReplyInvoke(
            [method](const sdbus::Error* error) {
                if (error)
                    log().log(AppLogLevel::warning,
                              "BluezPeripheralManager: " + method + " failed: " + errorText(*error));
            });
    }

    // ---- adapter and power ----

    void discoverAdapter() {
        // Asks BlueZ for all its objects at once; the reply carries adapters and devices together,
        // so links that already exist are found too.
        root_ = sdbus::createProxy(loop_->connection(), kBluez, "/");
        root_->callMethodAsync("GetManagedObjects")
            .onInterface(kObjectManager)
            .uponReplyInvoke([this](const sdbus::Error* error, const ManagedObjects& objects) {
                if (error) {
                    logUnavailableOnce("no Bluetooth service: " + errorText(*error));
                    // This is not final: the NameOwnerChanged match starts a new discovery when
                    // the service appears.
                    setState(PeripheralManagerState::unsupported);
                    return;
                }
                useAdapter(objects);
            });
    }

    // Chooses the first object, in path order, that offers all three interfaces needed: adapter,
    // GATT manager and advertising manager. With a path set in the options, other adapters are
    // passed over even if that one is missing.
    void useAdapter(const ManagedObjects& objects) {
        if (adapter_) return;  // a discovery that crossed another
        for (const auto& [path, interfaces] : objects) {
            if (options_.adapterPath && path != *options_.adapterPath) continue;
            if (!interfaces.contains(kAdapter) || !interfaces.contains(kGattManager) ||
                !interfaces.contains(kAdvertisingManager))
                continue;
            const auto& properties = interfaces.at(kAdapter);
            // Address and path have to be set before the devices are read below: identifiers are
            // built from the address, and isOurDevice compares with the path.
            adapterAddress_ = option<std::string>(properties, "Address").value_or(path);
            adapterPath_ = path;
            adapter_ = sdbus::createProxy(loop_->connection(), kBluez, path);
            adapter_->finishRegistration();
            log().log(AppLogLevel::information, "BluezPeripheralManager: Using adapter " + adapterPath_);
            // Devices that are already connected are reported before the state, so the delegate
            // knows them when it starts to publish.
            for (const auto& [devicePath, deviceInterfaces] : objects)
                if (const auto device = deviceInterfaces.find(kDevice); device != deviceInterfaces.end())
                    updateDevice(devicePath, device->second);
            // A missing Powered counts as off. The report is forced because a new adapter holds no
            // registrations, even if the state equals the last one.
            const bool powered = option<bool>(properties, "Powered").value_or(false);
            setState(powered ? PeripheralManagerState::poweredOn : PeripheralManagerState::poweredOff, true);
            return;
        }
        logUnavailableOnce("no Bluetooth adapter");
        setState(PeripheralManagerState::unsupported, true);
    }

    // ---- following bluetoothd: its name's owner, adapters and devices coming and going ----

    void followBluez() {
        auto& connection = loop_->connection();
        // The slots are kept in matches_, since dropping a slot ends its match. The handlers run
        // on the loop thread.
        matches_.push_back(connection.addMatch(
            "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',member='NameOwnerChanged',"
            "arg0='" +
                kBluez + "'",
            [this](sdbus::Message& message) {
                std::string name, oldOwner, newOwner;
                message >> name >> oldOwner >> newOwner;
                // A start has an empty old owner, an end an empty new one. If the name passes
                // directly from one owner to another, both branches run: the old adapter is let go
                // first, then the new service is searched.
                if (!oldOwner.empty()) {
                    log().log(AppLogLevel::warning, "BluezPeripheralManager: Bluetooth service went away");
                    loseAdapter();
                }
                if (!newOwner.empty()) {
                    log().log(AppLogLevel::information, "BluezPeripheralManager: Bluetooth service appeared");
                    discoverAdapter();
                }
            }));
        matches_.push_back(connection.addMatch(
            "type='signal',sender='" + kBluez + "',interface='" + kObjectManager + "',member='InterfacesAdded'",
            [this](sdbus::Message& message) {
                sdbus::ObjectPath path;
                std::map<std::string, Options> interfaces;
                message >> path >> interfaces;
                if (const auto device = interfaces.find(kDevice); device != interfaces.end())
                    updateDevice(path, device->second);
                // Interfaces of an adapter can be announced separately, so any of the three
                // prompts a fresh look; useAdapter then insists on having them all.
                if (!adapter_ && (interfaces.contains(kAdapter) || interfaces.contains(kGattManager) ||
                                  interfaces.contains(kAdvertisingManager)))
                    discoverAdapter();
            }));
        matches_.push_back(connection.addMatch(
            "type='signal',sender='" + kBluez + "',interface='" + kObjectManager + "',member='InterfacesRemoved'",
            [this](sdbus::Message& message) {
                sdbus::ObjectPath path;
                std::vector<std::string> interfaces;
                message >> path >> interfaces;
                const auto has = [&](const std::string& i) {
                    return std::find(interfaces.begin(), interfaces.end(), i) != interfaces.end();
                };
                // Handled before the adapter, so a device object that vanishes ends its link even
                // if no Connected change was sent.
                if (has(kDevice)) removeDevice(path);
                if (adapter_ && path == adapterPath_ && has(kAdapter)) {
                    log().log(AppLogLevel::warning, "BluezPeripheralManager: Adapter removed: " + adapterPath_);
                    loseAdapter();
                    discoverAdapter();  // another adapter may serve
                }
            }));
        matches_.push_back(connection.addMatch(
            "type='signal',sender='" + kBluez + "',interface='" + kProperties +
                "',member='PropertiesChanged',"
                "path_namespace='/org/bluez'",
            [this](sdbus::Message& message) {
                std::string interface;
                Options changed;
                message >> interface >> changed;
                const std::string path = message.getPath();
                // The signal lists just the properties that changed; updateDevice ignores a set
                // without Connected, such as one with a new signal strength.
                if (interface == kDevice) {
                    updateDevice(path, changed);
                } else if (interface == kAdapter && adapter_ && path == adapterPath_) {
                    // Switching the power off changes the state alone: the adapter proxy and the
                    // published objects stay. A repeated value is not reported again.
                    if (const auto powered = option<bool>(changed, "Powered"))
                        setState(*powered ? PeripheralManagerState::poweredOn : PeripheralManagerState::poweredOff);
                }
            }));
    }

    // bluetoothd or the adapter is gone: so is everything registered with it, and every link.
    void loseAdapter() {
        // Reset first, so that removeApplication further down does not send an unregister call to
        // an adapter that is gone.
        adapter_.reset();
        // With the path empty isOurDevice answers false, so late signals about the old adapter's
        // devices cannot bring links back.
        adapterPath_.clear();
        advertisement_.reset();
        advertising_.store(false);
        ++advertisementGeneration_;
        // Writes still waiting are dropped unanswered; a later respond() for them finds no entry
        // and does nothing.
        pendingWrites_.clear();
        deviceProxies_.clear();
        std::vector<std::string> gone;
        {
            std::lock_guard lock(mutex_);
            // Just the paths are collected under the lock, because removeDevice takes the same
            // mutex, which is not recursive, and changes this map.
            for (const auto& [path, device] : connectedDevices_) gone.push_back(path);
        }
        for (const auto& path : gone) removeDevice(path);
        // Has to precede removeApplication, which empties subscriptions_ without reporting any
        // unsubscribe. The state comes last, when the delegate finds everything cleared.
        reportEndedSubscriptions();
        removeApplication();
        setState(PeripheralManagerState::unsupported, true);
    }

    bool isOurDevice(const std::string& path) const {
        // The "/dev_" matters for the match: without it the path /org/bluez/hci1 would also accept
        // devices below /org/bluez/hci10.
        return !adapterPath_.empty() && path.starts_with(adapterPath_ + "/dev_");
    }

    // Turns the Connected property into connect and disconnect events. A property set without it,
    // or a device of another adapter, changes nothing.
    void updateDevice(const std::string& path, const Options& properties) {
        const auto connected = option<bool>(properties, "Connected");
        if (!connected || !isOurDevice(path)) return;
        std::shared_ptr<const Central> central;
        {
            std::lock_guard lock(mutex_);
            const bool was = connectedDevices_.contains(path);
            // Acts on changes alone: the same link may be announced by the first discovery, by
            // InterfacesAdded and by PropertiesChanged, yet is reported once.
            if (was == *connected) return;
            if (*connected) {
                // Nothing is known of the MTU here, so this Central carries the default length of
                // 20 bytes; those made for a write or a subscription use the MTU BlueZ passes with
                // the call.
                central = centralOf(path, {});
                connectedDevices_.emplace(path, central);
            } else {
                central = connectedDevices_.at(path);
                connectedDevices_.erase(path);
            }
        }
        if (*connected) {
            if (auto d = delegate()) d->peripheralManagerCentralDidConnect(*this, central);
            return;
        }
        deviceLeft(path, central);
    }

    void removeDevice(const std::string& path) {
        std::shared_ptr<const Central> central;
        {
            std::lock_guard lock(mutex_);
            const auto found = connectedDevices_.find(path);
            // A device already reported as disconnected, or one seen without a link, is left
            // alone, so the delegate does not hear of the same end twice.
            if (found == connectedDevices_.end()) return;
            central = found->second;
            connectedDevices_.erase(found);
        }
        deviceLeft(path, central);
    }

    // A device whose link ended. With one socket for every device its unsubscribe is told
    // nowhere else; and indications held back for it may go on.
    void deviceLeft(const std::string& path, const std::shared_ptr<const Central>& central) {
        deviceProxies_.erase(path);
        std::vector<std::shared_ptr<const MutableCharacteristic>> ended;
        bool held = false;
        {
            std::lock_guard lock(mutex_);
            for (auto& s : subscriptions_) {
                // Looks at all subscriptions, those of other devices too, because the device that
                // left may be the one that kept a value from going out.
                held = held || s.waiting;
                // With a socket per device the hang-up of that socket reports the unsubscribe, so
                // it must not be reported here as well.
                if (perDeviceSockets_ || s.reported) continue;
                if (s.devicePath == path) s.reported = true;
                // Example with a shared socket: A opened it and B has written. If B leaves, its
                // unsubscribe is told and the entry stays as it is. If A leaves, the entry is also
                // marked, so the later hang-up of the socket does not name A again.
                if (s.devicePath == path || seenDevices_.contains(path)) ended.push_back(s.characteristic);
            }
            seenDevices_.erase(path);
        }
        auto d = delegate();
        if (!d) return;
        // Unsubscribes come before the disconnect, and readiness last, so a value sent again from
        // that callback meets the new set of links.
        for (const auto& c : ended) d->peripheralManagerCentralDidUnsubscribe(*this, central, c);
        d->peripheralManagerCentralDidDisconnect(*this, central);
        if (held) d->peripheralManagerIsReadyToUpdateSubscribers(*this);
    }

    // Every subscription ends with bluetoothd or the adapter; each is told once.
    void reportEndedSubscriptions() {
        std::vector<std::pair<std::shared_ptr<const Central>, std::shared_ptr<const MutableCharacteristic>>> ended;
        {
            std::lock_guard lock(mutex_);
            for (auto& s : subscriptions_)
                if (!s.reported) ended.emplace_back(s.central, s.characteristic);
            // Marked in the same locked section that collects them, so no later path reports these
            // entries again.
            for (auto& s : subscriptions_) s.reported = true;
        }
        if (auto d = delegate())
            for (const auto& [central, c] : ended) d->peripheralManagerCentralDidUnsubscribe(*this, central, c);
    }

    // ---- the GATT application ----

    void removeApplication() {
        // Unregistering makes sense just for an application whose registration was confirmed.
        // After loseAdapter the call is dropped because there is no proxy.
        if (application_ && applicationRegistered_)
            callAdapter(kGattManager, "UnregisterApplication", sdbus::ObjectPath(kApplicationPath));
        applicationRegistered_ = false;
        characteristics_.clear();
        service_.reset();
        application_.reset();
        bool wasHeld = false;
        {
            std::lock_guard lock(mutex_);
            for (auto& s : subscriptions_) {
                wasHeld = wasHeld || s.waiting;
                // The far ends see a hang-up. The entries go without an unsubscribe report; where
                // one is due, the caller has made it before.
                close(s.fd);
            }
            subscriptions_.clear();
        }
        // A stream held for a socket that is gone resumes (with nobody left to receive it).
        if (wasHeld)
            if (auto d = delegate()) d->peripheralManagerIsReadyToUpdateSubscribers(*this);
    }

    // Puts the service on the bus and registers it with the adapter. What was published before is
    // removed first, since the new objects reuse the same paths.
    void publish(const std::shared_ptr<const MutableService>& service) {
        if (!adapter_) return;
        removeApplication();
        auto& connection = loop_->connection();
        application_ = sdbus::createObject(connection, kApplicationPath);
        // BlueZ reads the tree of services and characteristics through this interface when it
        // handles the registration.
        application_->addObjectManager();
        const sdbus::ObjectPath servicePath(kApplicationPath + "/service0");
        std::vector<sdbus::ObjectPath> characteristicPaths;
        // The paths are fixed before the objects exist because the service lists them; the third
        // characteristic, for example, ends in /service0/char2.
        for (std::size_t i = 0; i < service->characteristics.size(); ++i)
            characteristicPaths.emplace_back(servicePath + "/char" + std::to_string(i));

        service_ = sdbus::createObject(connection, servicePath);
        // The getters own copies of their values, so they do not depend on the service object
        // staying alive.
        service_->registerProperty("UUID").onInterface(kGattService).withGetter([uuid = lowerUuid(service->uuid)] {
            return uuid;
        });
        service_->registerProperty("Primary").onInterface(kGattService).withGetter([primary = service->isPrimary] {
            return primary;
        });
        service_->registerProperty("Characteristics").onInterface(kGattService).withGetter([characteristicPaths] {
            return characteristicPaths;
        });
        service_->finishRegistration();

        for (std::size_t i = 0; i < service->characteristics.size(); ++i)
            characteristics_.push_back(
                makeCharacteristic(service->characteristics[i], characteristicPaths[i], servicePath));

        // Sent after all objects are complete, as BlueZ calls back for them. The call is
        // asynchronous because a waiting loop thread could not answer that callback.
        adapter_->callMethodAsync("RegisterApplication")
            .onInterface(kGattManager)
            .withArguments(sdbus::ObjectPath(kApplicationPath), Options{})
            .uponReplyInvoke([this, generation = ++applicationGeneration_](const sdbus::Error* error) {
                if (error) {
                    log().log(AppLogLevel::error,
                              "BluezPeripheralManager: Failed to register the GATT application: " + errorText(*error));
                    return;
                }
                // A reply that belongs to an application replaced in the meantime must not mark
                // the newer one as registered.
                if (generation == applicationGeneration_) applicationRegistered_ = true;
            });
    }

    // Builds one characteristic's object with the properties and methods BlueZ expects. The caller
    // has to keep the returned object, since destroying it takes the characteristic off the bus.
    std::unique_ptr<sdbus::IObject> makeCharacteristic(const std::shared_ptr<const MutableCharacteristic>& c,
                                                       const sdbus::ObjectPath& path,
                                                       const sdbus::ObjectPath& servicePath) {
        auto object = sdbus::createObject(loop_->connection(), path);
        object->registerProperty("UUID").onInterface(kGattCharacteristic).withGetter([uuid = lowerUuid(c->uuid)] {
            return uuid;
        });
        object->registerProperty("Service").onInterface(kGattCharacteristic).withGetter([servicePath] {
            return servicePath;
        });
        object->registerProperty("Flags").onInterface(kGattCharacteristic).withGetter([f = flags(c->properties)] {
            return f;
        });
        // A fixed value is both shown as a property and served by ReadValue; without one a read is
        // refused as not permitted.
        if (c->value)
            object->registerProperty("Value").onInterface(kGattCharacteristic).withGetter([v = *c->value] {
                return v;
            });
        if (c->properties & CharacteristicProperty::indicate) {
            // Its presence makes BlueZ hand each subscriber a socket through AcquireNotify.
            object->registerProperty("NotifyAcquired").onInterface(kGattCharacteristic).withGetter([] {
                return false;
            });
            object->registerMethod("AcquireNotify")
                .onInterface(kGattCharacteristic)
                .withInputParamNames("options")
                .withOutputParamNames("fd", "mtu")
                .implementedAs([this, c](const Options& options) { return acquireNotify(c, options); });
        }
        object->registerMethod("ReadValue")
            .onInterface(kGattCharacteristic)
            .withInputParamNames("options")
            .withOutputParamNames("value")
            .implementedAs([c](const Options& options) {
                if (!c->value) throw sdbus::Error(kNotPermitted, "Read not permitted");
                // Long values are read in parts. With 5 bytes, offset 3 returns the last 2; an
                // offset of 9 is cut to 5 and returns an empty part instead of reaching past the
                // end.
                const auto offset =
                    std::min<std::size_t>(option<std::uint16_t>(options, "offset").value_or(0), c->value->size());
                return std::vector<std::uint8_t>(c->value->begin() + static_cast<std::ptrdiff_t>(offset),
                                                 c->value->end());
            });
        // Also on characteristics that take no writes: without the method bluetoothd answers
        // a write there with an unlikely-error instead of write-not-permitted.
        object->registerMethod("WriteValue")
            .onInterface(kGattCharacteristic)
            .withInputParamNames("value", "options")
            .implementedAs([this, c](sdbus::Result<>&& result, std::vector<std::uint8_t> value, Options options) {
                // The result object is taken by move so that the answer can be given later, from
                // respond(); on this refusal it is given at once.
                if (!(c->properties & (CharacteristicProperty::write | CharacteristicProperty::writeWithoutResponse))) {
                    result.returnError(sdbus::Error(kNotPermitted, "Write not permitted"));
                    return;
                }
                handleWrite(c, std::move(result), std::move(value), options);
            });
        object->finishRegistration();
        return object;
    }

    // Called with mutex_ held or on the loop thread; devicePaths_ is the loop thread's.
    std::shared_ptr<const Central> centralOf(const std::string& devicePath, const Options& options) {
        // An MTU of 247 leaves 244 bytes, a missing one 23 - 3 = 20. The comparison stops an MTU
        // of 3 or less from wrapping to a huge unsigned length.
        const auto mtu = option<std::uint16_t>(options, "mtu").value_or(kDefaultMtu);
        const std::size_t length = mtu > kAttHeaderSize ? mtu - kAttHeaderSize : 0;
        auto central = std::make_shared<const Central>(
            Central{BluezPlatform::centralIdentifier(adapterAddress_, BluezPlatform::deviceAddressFromPath(devicePath)),
                    length});
        // Remembers the latest path for the identifier, which disconnect() needs. The entry
        // outlives the link.
        devicePaths_[central->identifier] = devicePath;
        return central;
    }

    // Takes a write from BlueZ, refuses a partial one, and passes a whole one to the delegate. A
    // write that wants an answer is kept under its request number until respond() is called with
    // it.
    void handleWrite(const std::shared_ptr<const MutableCharacteristic>& c, sdbus::Result<>&& result,
                     std::vector<std::uint8_t> value, const Options& options) {
        const auto devicePath = option<sdbus::ObjectPath>(options, "device").value_or(sdbus::ObjectPath("/unknown"));
        const auto type = option<std::string>(options, "type").value_or("request");
        // Both conditions are needed: the characteristic must offer write with response and the
        // call must not be a command. A missing type counts as a request, so the device gets an
        // answer.
        const bool answered = (c->properties & CharacteristicProperty::write) && type != "command";
        // Each write carries one whole message from its first byte; a part of a long write is not one.
        if (const auto offset = option<std::uint16_t>(options, "offset").value_or(0); offset != 0) {
            log().log(AppLogLevel::warning, "BluezPeripheralManager: Refusing write at offset=" +
                                                std::to_string(offset) + "; device=" + devicePath);
            // A write command cannot carry an error back, so its call is simply closed and the
            // data dropped.
            if (answered)
                result.returnError(sdbus::Error(kInvalidOffset, "Invalid offset"));
            else
                result.returnResults();
            return;
        }
        // Numbers start at 1 and rise, so the lowest key in pendingWrites_ is the oldest write.
        const auto number = ++nextRequest_;
        auto request = std::make_shared<const AttRequest>(number, centralOf(devicePath, options), c, std::move(value));
        {
            std::lock_guard lock(mutex_);
            // Notes that the device has used the service; deviceLeft reads this to decide whom to
            // report as unsubscribed on a shared socket.
            seenDevices_.insert(devicePath);
        }
        // A write command has no answer in ATT: its call is closed at once.
        if (answered) {
            pendingWrites_.emplace(number, std::move(result));
            // Some writes are left unanswered on purpose; their callers time out, and so must the
            // record of them, or a phone could grow it without end.
            if (pendingWrites_.size() > kMaxPendingWrites) pendingWrites_.erase(pendingWrites_.begin());
        } else {
            result.returnResults();
        }
        if (auto d = delegate()) d->peripheralManagerDidReceiveWriteRequests(*this, {request});
    }

    // Answers a subscription with one end of a new socket pair and keeps the other for
    // updateValue. Throwing before anything is stored turns a failed pair into a D-Bus error
    // without leaving a subscription behind.
    std::tuple<sdbus::UnixFd, std::uint16_t> acquireNotify(const std::shared_ptr<const MutableCharacteristic>& c,
                                                           const Options& options) {
        const auto devicePath = option<sdbus::ObjectPath>(options, "device").value_or(sdbus::ObjectPath("/unknown"));
        const auto mtu = option<std::uint16_t>(options, "mtu").value_or(kDefaultMtu);
        int fds[2];
        // SOCK_SEQPACKET keeps message boundaries, so one send arrives as one value and is not
        // joined with the next.
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0)
            throw sdbus::Error("org.bluez.Error.Failed", std::strerror(errno));
        // The size of the send buffer bounds how much can queue up before updateValue refuses and
        // waits for the socket to drain.
        setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &options_.notifySocketSendBuffer,
                   sizeof options_.notifySocketSendBuffer);
        // Clears the non-blocking flag on bluetoothd's end alone; our end keeps it.
        fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) & ~O_NONBLOCK);
        auto who = centralOf(devicePath, options);
        {
            std::lock_guard lock(mutex_);
            seenDevices_.insert(devicePath);
            // A second device's socket while the first is open: BlueZ hands one to each device (5.70 on).
            if (!perDeviceSockets_ && std::any_of(subscriptions_.begin(), subscriptions_.end(), [&](const auto& s) {
                    return s.characteristic == c && s.devicePath != devicePath;
                })) {
                // From here on this manager treats sockets as belonging to single devices; the
                // flag is not set back, even when one subscription remains.
                perDeviceSockets_ = true;
                log().log(AppLogLevel::information, "BluezPeripheralManager: Notify sockets are per device");
            }
            // A device that acquires again replaces its earlier socket.
            for (auto it = subscriptions_.begin(); it != subscriptions_.end();) {
                if (it->devicePath == devicePath && it->characteristic == c) {
                    // Closed without an unsubscribe report, because the same device goes on with
                    // the new socket.
                    close(it->fd);
                    it = subscriptions_.erase(it);
                } else {
                    ++it;
                }
            }
            // Stored before the delegate is told, so the callback can already send: values wait in
            // the pair until bluetoothd reads them.
            subscriptions_.push_back({devicePath, who, c, fds[0], false});
        }
        if (auto d = delegate()) d->peripheralManagerCentralDidSubscribe(*this, who, c);
        // adopt_fd hands the descriptor over to the UnixFd, which closes it once the reply is
        // done; it must not be closed here too.
        return {sdbus::UnixFd(fds[1], sdbus::adopt_fd), mtu};
    }

    // ---- notify sockets ----

    std::vector<pollfd> collectNotifySockets() {
        std::lock_guard lock(mutex_);
        std::vector<pollfd> fds;
        // Hang-ups and errors are reported by poll even with no events asked. Writability is asked
        // for just while something waits, since an idle socket is nearly always writable and would
        // keep the loop spinning.
        for (const auto& s : subscriptions_) fds.push_back({s.fd, static_cast<short>(s.waiting ? POLLOUT : 0), 0});
        return fds;
    }

    // Handles what poll found on the notify sockets: removes those that hung up and notes whether
    // a held value may be tried again. The delegate is called after the lock is released, as its
    // callbacks may call updateValue, which takes it.
    void handleNotifySockets(const std::vector<pollfd>& fired) {
        std::vector<Subscription> ended;
        bool ready = false;
        {
            std::lock_guard lock(mutex_);
            for (const auto& p : fired) {
                if (!p.revents) continue;
                const auto it = std::find_if(subscriptions_.begin(), subscriptions_.end(),
                                             [&](const auto& s) { return s.fd == p.fd; });
                if (it == subscriptions_.end()) continue;
                if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
                    // A stream held for this socket must not wait for it any longer.
                    ready = ready || it->waiting;
                    close(it->fd);
                    // The copy is for the report alone; its descriptor is already closed. An entry
                    // whose end was told earlier is removed silently.
                    if (!it->reported) ended.push_back(*it);
                    subscriptions_.erase(it);
                } else if ((p.revents & POLLOUT) && it->waiting) {
                    ready = true;
                }
            }
            // One readiness call serves all held values, so all flags are cleared; an updateValue
            // that is refused again sets them anew.
            if (ready)
                for (auto& s : subscriptions_) s.waiting = false;
        }
        auto d = delegate();
        if (!d) return;
        // The ended entries are already out of subscriptions_, so a value sent from these
        // callbacks no longer aims at them.
        for (const auto& s : ended) d->peripheralManagerCentralDidUnsubscribe(*this, s.central, s.characteristic);
        if (ready) d->peripheralManagerIsReadyToUpdateSubscribers(*this);
    }

    // ---- advertising ----

    void advertise(const std::string& localName, const std::vector<Uuid>& serviceUuids) {
        if (!adapter_) return;
        const auto generation = ++advertisementGeneration_;
        // The new advertisement uses the same object path, so the old one is unregistered first;
        // the calls go out in this order.
        if (advertisement_)
            callAdapter(kAdvertisingManager, "UnregisterAdvertisement", sdbus::ObjectPath(kAdvertisementPath));
        advertisement_.reset();
        std::vector<std::string> uuids;
        for (const auto& u : serviceUuids) uuids.push_back(lowerUuid(u));
        advertisement_ = sdbus::createObject(loop_->connection(), kAdvertisementPath);
        advertisement_->registerProperty("Type").onInterface(kAdvertisement).withGetter([] {
            return std::string("peripheral");
        });
        advertisement_->registerProperty("ServiceUUIDs").onInterface(kAdvertisement).withGetter([uuids] {
            return uuids;
        });
        advertisement_->registerProperty("LocalName").onInterface(kAdvertisement).withGetter([localName] {
            return localName;
        });
        // BlueZ calls Release when it drops the advertisement on its own, so the flag is corrected
        // without an unregister call.
        advertisement_->registerMethod("Release").onInterface(kAdvertisement).implementedAs([this] {
            advertising_.store(false);
        });
        advertisement_->finishRegistration();
        adapter_->callMethodAsync("RegisterAdvertisement")
            .onInterface(kAdvertisingManager)
            .withArguments(sdbus::ObjectPath(kAdvertisementPath), Options{})
            .uponReplyInvoke([this, generation](const sdbus::Error* error) {
                // Example: a start takes generation 4 and a stop raises it to 5 before the reply
                // comes; 4 no longer matches, and neither the flag nor the delegate is touched.
                if (generation != advertisementGeneration_) return;  // stopped or replaced meanwhile
                std::optional<std::string> failure;
                if (error) failure = errorText(*error);
                // Set before the delegate is told, so isAdvertising() agrees inside the callback.
                advertising_.store(!failure);
                if (auto d = delegate()) d->peripheralManagerDidStartAdvertising(*this, failure);
            });
    }

    const BluezPlatform::Options options_;
    const std::weak_ptr<PeripheralManagerDelegate> delegate_;
    // Atomic, like advertising_, because the getters may be called from any thread while the loop
    // thread changes the values.
    std::atomic<PeripheralManagerState> state_{PeripheralManagerState::unknown};
    std::atomic<bool> advertising_{false};
    std::atomic<std::uint64_t> nextRequest_{0};
    // Null if the bus could not be opened. Declared ahead of the proxies and objects, so those are
    // destroyed before the loop and its connection.
    std::unique_ptr<BluezBusLoop> loop_;

    // Touched on the loop thread only.
    std::unique_ptr<sdbus::IProxy> root_;
    std::unique_ptr<sdbus::IProxy> adapter_;
    std::string adapterPath_;
    std::string adapterAddress_;
    std::vector<sdbus::Slot> matches_;
    std::map<Uuid, std::string> devicePaths_;
    std::map<std::string, std::unique_ptr<sdbus::IProxy>> deviceProxies_;
    bool applicationRegistered_ = false;
    std::uint64_t applicationGeneration_ = 0;
    std::unique_ptr<sdbus::IObject> application_;
    std::unique_ptr<sdbus::IObject> service_;
    std::vector<std::unique_ptr<sdbus::IObject>> characteristics_;
    std::unique_ptr<sdbus::IObject> advertisement_;
    std::uint64_t advertisementGeneration_ = 0;
    std::map<std::uint64_t, sdbus::Result<>> pendingWrites_;

    // Shared with the callers of updateValue.
    std::mutex mutex_;
    std::vector<Subscription> subscriptions_;
    // Devices of our adapter with a link up, and those that wrote or subscribed (phones, not scanners).
    std::map<std::string, std::shared_ptr<const Central>> connectedDevices_;
    std::set<std::string> seenDevices_;
    std::set<Uuid> acceptedIds_;
    bool perDeviceSockets_ = false;
};

}  // namespace

BluezPlatform::BluezPlatform() {
    // An empty variable counts as unset and leaves the choice of adapter to useAdapter.
    if (const char* adapter = std::getenv("VANTORELLE_BLUETOOTH_ADAPTER"); adapter && *adapter)
        options_.adapterPath = adapter;
}

std::shared_ptr<PeripheralManager> BluezPlatform::makePeripheralManager(
    std::weak_ptr<PeripheralManagerDelegate> delegate) {
    auto manager = std::make_shared<BluezPeripheralManager>(options_, std::move(delegate));
    // Called after the shared pointer exists; a missing bus is reported to the delegate before
    // this function returns.
    manager->begin();
    return manager;
}

// Takes the name from the first PRETTY_HOSTNAME line and strips one pair of matching quotes:
// PRETTY_HOSTNAME="Living Room" gives Living Room. Escapes inside the quotes are left as written.
std::optional<std::string> BluezPlatform::prettyHostnameFromMachineInfo(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.starts_with("PRETTY_HOSTNAME=")) continue;
        auto value = line.substr(std::strlen("PRETTY_HOSTNAME="));
        // The length check keeps a value that is a single quote character from counting as its own
        // closing quote.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (value.empty()) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

// Prefers the name meant for display and falls back to the plain host name if the file is missing
// or has no usable entry.
std::optional<std::string> BluezPlatform::hostLocalizedName() const {
    std::ifstream in("/etc/machine-info");
    if (in) {
        std::stringstream text;
        text << in.rdbuf();
        if (auto pretty = prettyHostnameFromMachineInfo(text.str())) return pretty;
    }
    // The buffer starts as zeros and its last byte is withheld from gethostname, so the name stays
    // terminated even when it is cut.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return std::nullopt;
    return std::string(name);
}

// Gives a device the same identifier on each run, as it is computed from the two addresses and not
// stored. The same device on another adapter gets a different one.
Uuid BluezPlatform::centralIdentifier(const std::string& adapterAddress, const std::string& deviceAddress) {
    // RFC 4122 version 5: SHA-1 of the namespace and the name.
    const std::string name = adapterAddress + "/" + deviceAddress;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha1(), nullptr);
    EVP_DigestUpdate(context, kCentralNamespace.data(), kCentralNamespace.size());
    EVP_DigestUpdate(context, name.data(), name.size());
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    Uuid::Storage bytes;
    // SHA-1 yields 20 bytes, of which the first 16 are used.
    std::copy_n(digest, bytes.size(), bytes.begin());
    // Writes version 5 into the high half of byte 6, so 0xAB becomes 0x5B; the next line sets the
    // two variant bits of byte 8, so 0xFF becomes 0xBF.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x50);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return Uuid(bytes);
}

// Turns the end of a device path into an address: a path ending in /dev_0A_1B gives 0A:1B. A path
// without that part, such as the /unknown used when BlueZ names no device, is returned unchanged.
std::string BluezPlatform::deviceAddressFromPath(const std::string& devicePath) {
    const auto at = devicePath.rfind("/dev_");
    if (at == std::string::npos) return devicePath;
    auto address = devicePath.substr(at + 5);
    std::replace(address.begin(), address.end(), '_', ':');
    return address;
}

}  // namespace vt::platform
