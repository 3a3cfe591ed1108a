#include "platform/linux/bluez_peripheral_manager.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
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
const std::string kApplicationPath = "/app/vantorelle/gatt";
const std::string kAdvertisementPath = "/app/vantorelle/advertisement0";
const std::string kNotPermitted = "org.bluez.Error.NotPermitted";
const std::string kNotSupported = "org.bluez.Error.NotSupported";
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
    static std::once_flag once;
    std::call_once(once, [&] { log().log(AppLogLevel::warning, "BluezPeripheralManager: Bluetooth LE is unavailable; " + cause); });
}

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
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::vector<std::string> flags(std::uint8_t properties) {
    std::vector<std::string> out;
    if (properties & CharacteristicProperty::read) out.emplace_back("read");
    if (properties & CharacteristicProperty::writeWithoutResponse) out.emplace_back("write-without-response");
    if (properties & CharacteristicProperty::write) out.emplace_back("write");
    if (properties & CharacteristicProperty::indicate) out.emplace_back("indicate");
    return out;
}

std::string errorText(const sdbus::Error& e) { return e.getMessage().empty() ? e.getName() : e.getMessage(); }

class BluezPeripheralManager final : public PeripheralManager {
public:
    BluezPeripheralManager(BluezPlatform::Options options, std::weak_ptr<PeripheralManagerDelegate> delegate)
        : options_(std::move(options)), delegate_(std::move(delegate)) {}

    ~BluezPeripheralManager() override {
        if (!loop_) return;
        // The loop thread goes first; then what lives on its connection, then the connection.
        loop_->stop();
        pendingWrites_.clear();
        advertisement_.reset();
        characteristics_.clear();
        service_.reset();
        application_.reset();
        adapter_.reset();
        root_.reset();
        std::lock_guard lock(mutex_);
        for (auto& s : subscriptions_) close(s.fd);
        subscriptions_.clear();
    }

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
        loop_->setWatch({[this] { return collectNotifySockets(); },
                         [this](const std::vector<pollfd>& fired) { handleNotifySockets(fired); }});
        loop_->start();
        loop_->post([this] { discoverAdapter(); });
    }

    PeripheralManagerState state() const override { return state_.load(); }
    bool isAdvertising() const override { return advertising_.load(); }

    void stopAdvertising() override {
        advertising_.store(false);
        onLoop([this] {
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

    bool updateValue(ByteView value, const std::shared_ptr<const MutableCharacteristic>& characteristic,
                     const std::vector<std::shared_ptr<const Central>>& centrals) override {
        std::lock_guard lock(mutex_);
        std::vector<Subscription*> targets;
        for (auto& s : subscriptions_) {
            if (s.characteristic->uuid != characteristic->uuid) continue;
            for (const auto& c : centrals)
                if (c->identifier == s.central->identifier) targets.push_back(&s);
        }
        // All or nothing: a full socket refuses the whole update until it drains.
        bool full = false;
        for (auto* s : targets) {
            pollfd p{s->fd, POLLOUT, 0};
            if (poll(&p, 1, 0) == 1 && (p.revents & POLLOUT)) continue;
            s->waiting = true;
            full = true;
        }
        if (!full) {
            for (auto* s : targets) {
                if (::send(s->fd, value.data(), value.size(), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0 || errno != EAGAIN) continue;
                s->waiting = true;
                full = s == targets.front();  // nothing went out yet: refuse as a whole
                if (full) break;
            }
        }
        if (full && loop_) loop_->wake();
        return !full;
    }

    void respond(const AttRequest& request, AttResult result) override {
        onLoop([this, number = request.number(), result] {
            const auto found = pendingWrites_.find(number);
            if (found == pendingWrites_.end()) return;  // answered already, or needs no answer
            auto reply = std::move(found->second);
            pendingWrites_.erase(found);
            switch (result) {
                case AttResult::success: reply.returnResults(); break;
                case AttResult::writeNotPermitted: reply.returnError(sdbus::Error(kNotPermitted, "Write not permitted")); break;
                case AttResult::requestNotSupported: reply.returnError(sdbus::Error(kNotSupported, "Request not supported")); break;
            }
        });
    }

private:
    struct Subscription {
        std::string devicePath;
        std::shared_ptr<const Central> central;
        std::shared_ptr<const MutableCharacteristic> characteristic;
        int fd = -1;
        bool waiting = false;
    };

    template <class F>
    void onLoop(F work) {
        if (loop_) loop_->post(std::move(work));
    }

    std::shared_ptr<PeripheralManagerDelegate> delegate() const { return delegate_.lock(); }

    void setState(PeripheralManagerState state) {
        if (state_.exchange(state) == state) return;
        if (auto d = delegate()) d->peripheralManagerDidUpdateState(*this);
    }

    template <class... Args>
    void callAdapter(const std::string& interface, const std::string& method, const Args&... args) {
        if (!adapter_) return;
        adapter_->callMethodAsync(method).onInterface(interface).withArguments(args...).uponReplyInvoke(
            [method](const sdbus::Error* error) {
                if (error) log().log(AppLogLevel::warning, "BluezPeripheralManager: " + method + " failed: " + errorText(*error));
            });
    }

    // ---- adapter and power ----

    void discoverAdapter() {
        root_ = sdbus::createProxy(loop_->connection(), kBluez, "/");
        root_->callMethodAsync("GetManagedObjects").onInterface(kObjectManager).uponReplyInvoke(
            [this](const sdbus::Error* error, const ManagedObjects& objects) {
                if (error) {
                    logUnavailableOnce("no Bluetooth service: " + errorText(*error));
                    setState(PeripheralManagerState::unsupported);
                    return;
                }
                useAdapter(objects);
            });
    }

    void useAdapter(const ManagedObjects& objects) {
        for (const auto& [path, interfaces] : objects) {
            if (options_.adapterPath && path != *options_.adapterPath) continue;
            if (!interfaces.contains(kAdapter) || !interfaces.contains(kGattManager) ||
                !interfaces.contains(kAdvertisingManager))
                continue;
            const auto& properties = interfaces.at(kAdapter);
            adapterAddress_ = option<std::string>(properties, "Address").value_or(path);
            adapter_ = sdbus::createProxy(loop_->connection(), kBluez, path);
            adapter_->uponSignal("PropertiesChanged").onInterface(kProperties).call(
                [this](const std::string& interface, const Options& changed, const std::vector<std::string>&) {
                    if (interface != kAdapter) return;
                    if (const auto powered = option<bool>(changed, "Powered"))
                        setState(*powered ? PeripheralManagerState::poweredOn : PeripheralManagerState::poweredOff);
                });
            adapter_->finishRegistration();
            const bool powered = option<bool>(properties, "Powered").value_or(false);
            setState(powered ? PeripheralManagerState::poweredOn : PeripheralManagerState::poweredOff);
            return;
        }
        logUnavailableOnce("no Bluetooth adapter");
        setState(PeripheralManagerState::unsupported);
    }

    // ---- the GATT application ----

    void removeApplication() {
        if (application_) callAdapter(kGattManager, "UnregisterApplication", sdbus::ObjectPath(kApplicationPath));
        characteristics_.clear();
        service_.reset();
        application_.reset();
        bool wasHeld = false;
        {
            std::lock_guard lock(mutex_);
            for (auto& s : subscriptions_) {
                wasHeld = wasHeld || s.waiting;
                close(s.fd);
            }
            subscriptions_.clear();
        }
        // A stream held for a socket that is gone resumes (with nobody left to receive it).
        if (wasHeld)
            if (auto d = delegate()) d->peripheralManagerIsReadyToUpdateSubscribers(*this);
    }

    void publish(const std::shared_ptr<const MutableService>& service) {
        if (!adapter_) return;
        removeApplication();
        auto& connection = loop_->connection();
        application_ = sdbus::createObject(connection, kApplicationPath);
        application_->addObjectManager();
        const sdbus::ObjectPath servicePath(kApplicationPath + "/service0");
        std::vector<sdbus::ObjectPath> characteristicPaths;
        for (std::size_t i = 0; i < service->characteristics.size(); ++i)
            characteristicPaths.emplace_back(servicePath + "/char" + std::to_string(i));

        service_ = sdbus::createObject(connection, servicePath);
        service_->registerProperty("UUID").onInterface(kGattService).withGetter([uuid = lowerUuid(service->uuid)] { return uuid; });
        service_->registerProperty("Primary").onInterface(kGattService).withGetter([primary = service->isPrimary] { return primary; });
        service_->registerProperty("Characteristics").onInterface(kGattService).withGetter([characteristicPaths] {
            return characteristicPaths;
        });
        service_->finishRegistration();

        for (std::size_t i = 0; i < service->characteristics.size(); ++i)
            characteristics_.push_back(makeCharacteristic(service->characteristics[i], characteristicPaths[i], servicePath));

        adapter_->callMethodAsync("RegisterApplication")
            .onInterface(kGattManager)
            .withArguments(sdbus::ObjectPath(kApplicationPath), Options{})
            .uponReplyInvoke([](const sdbus::Error* error) {
                if (error)
                    log().log(AppLogLevel::error, "BluezPeripheralManager: Failed to register the GATT application: " + errorText(*error));
            });
    }

    std::unique_ptr<sdbus::IObject> makeCharacteristic(const std::shared_ptr<const MutableCharacteristic>& c,
                                                       const sdbus::ObjectPath& path, const sdbus::ObjectPath& servicePath) {
        auto object = sdbus::createObject(loop_->connection(), path);
        object->registerProperty("UUID").onInterface(kGattCharacteristic).withGetter([uuid = lowerUuid(c->uuid)] { return uuid; });
        object->registerProperty("Service").onInterface(kGattCharacteristic).withGetter([servicePath] { return servicePath; });
        object->registerProperty("Flags").onInterface(kGattCharacteristic).withGetter([f = flags(c->properties)] { return f; });
        if (c->value)
            object->registerProperty("Value").onInterface(kGattCharacteristic).withGetter([v = *c->value] { return v; });
        if (c->properties & CharacteristicProperty::indicate) {
            // Its presence makes BlueZ hand each subscriber a socket through AcquireNotify.
            object->registerProperty("NotifyAcquired").onInterface(kGattCharacteristic).withGetter([] { return false; });
            object->registerMethod("AcquireNotify").onInterface(kGattCharacteristic).withInputParamNames("options")
                .withOutputParamNames("fd", "mtu")
                .implementedAs([this, c](const Options& options) { return acquireNotify(c, options); });
        }
        object->registerMethod("ReadValue").onInterface(kGattCharacteristic).withInputParamNames("options")
            .withOutputParamNames("value")
            .implementedAs([c](const Options& options) {
                if (!c->value) throw sdbus::Error(kNotPermitted, "Read not permitted");
                const auto offset = std::min<std::size_t>(option<std::uint16_t>(options, "offset").value_or(0), c->value->size());
                return std::vector<std::uint8_t>(c->value->begin() + static_cast<std::ptrdiff_t>(offset), c->value->end());
            });
        if (c->properties & (CharacteristicProperty::write | CharacteristicProperty::writeWithoutResponse)) {
            object->registerMethod("WriteValue").onInterface(kGattCharacteristic).withInputParamNames("value", "options")
                .implementedAs([this, c](sdbus::Result<>&& result, std::vector<std::uint8_t> value, Options options) {
                    handleWrite(c, std::move(result), std::move(value), options);
                });
        }
        object->finishRegistration();
        return object;
    }

    std::shared_ptr<const Central> central(const std::string& devicePath, const Options& options) const {
        const auto mtu = option<std::uint16_t>(options, "mtu").value_or(kDefaultMtu);
        const std::size_t length = mtu > kAttHeaderSize ? mtu - kAttHeaderSize : 0;
        return std::make_shared<const Central>(
            Central{BluezPlatform::centralIdentifier(adapterAddress_, BluezPlatform::deviceAddressFromPath(devicePath)), length});
    }

    void handleWrite(const std::shared_ptr<const MutableCharacteristic>& c, sdbus::Result<>&& result,
                     std::vector<std::uint8_t> value, const Options& options) {
        const auto devicePath = option<sdbus::ObjectPath>(options, "device").value_or(sdbus::ObjectPath("/unknown"));
        const auto type = option<std::string>(options, "type").value_or("request");
        const auto number = ++nextRequest_;
        auto request = std::make_shared<const AttRequest>(number, central(devicePath, options), c, std::move(value));
        // A write command has no answer in ATT: its call is closed at once.
        if ((c->properties & CharacteristicProperty::write) && type != "command") {
            pendingWrites_.emplace(number, std::move(result));
            // Some writes are left unanswered on purpose; their callers time out, and so must the
            // record of them, or a phone could grow it without end.
            if (pendingWrites_.size() > kMaxPendingWrites) pendingWrites_.erase(pendingWrites_.begin());
        } else {
            result.returnResults();
        }
        if (auto d = delegate()) d->peripheralManagerDidReceiveWriteRequests(*this, {request});
    }

    std::tuple<sdbus::UnixFd, std::uint16_t> acquireNotify(const std::shared_ptr<const MutableCharacteristic>& c,
                                                           const Options& options) {
        const auto devicePath = option<sdbus::ObjectPath>(options, "device").value_or(sdbus::ObjectPath("/unknown"));
        const auto mtu = option<std::uint16_t>(options, "mtu").value_or(kDefaultMtu);
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0)
            throw sdbus::Error("org.bluez.Error.Failed", std::strerror(errno));
        setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &options_.notifySocketSendBuffer, sizeof options_.notifySocketSendBuffer);
        fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) & ~O_NONBLOCK);
        auto who = central(devicePath, options);
        {
            std::lock_guard lock(mutex_);
            // A device that acquires again replaces its earlier socket.
            for (auto it = subscriptions_.begin(); it != subscriptions_.end();) {
                if (it->devicePath == devicePath && it->characteristic == c) {
                    close(it->fd);
                    it = subscriptions_.erase(it);
                } else {
                    ++it;
                }
            }
            subscriptions_.push_back({devicePath, who, c, fds[0], false});
        }
        if (auto d = delegate()) d->peripheralManagerCentralDidSubscribe(*this, who, c);
        return {sdbus::UnixFd(fds[1], sdbus::adopt_fd), mtu};
    }

    // ---- notify sockets ----

    std::vector<pollfd> collectNotifySockets() {
        std::lock_guard lock(mutex_);
        std::vector<pollfd> fds;
        for (const auto& s : subscriptions_) fds.push_back({s.fd, static_cast<short>(s.waiting ? POLLOUT : 0), 0});
        return fds;
    }

    void handleNotifySockets(const std::vector<pollfd>& fired) {
        std::vector<Subscription> ended;
        bool ready = false;
        {
            std::lock_guard lock(mutex_);
            for (const auto& p : fired) {
                if (!p.revents) continue;
                const auto it = std::find_if(subscriptions_.begin(), subscriptions_.end(), [&](const auto& s) { return s.fd == p.fd; });
                if (it == subscriptions_.end()) continue;
                if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
                    // A stream held for this socket must not wait for it any longer.
                    ready = ready || it->waiting;
                    close(it->fd);
                    ended.push_back(*it);
                    subscriptions_.erase(it);
                } else if ((p.revents & POLLOUT) && it->waiting) {
                    ready = true;
                }
            }
            if (ready)
                for (auto& s : subscriptions_) s.waiting = false;
        }
        auto d = delegate();
        if (!d) return;
        for (const auto& s : ended) d->peripheralManagerCentralDidUnsubscribe(*this, s.central, s.characteristic);
        if (ready) d->peripheralManagerIsReadyToUpdateSubscribers(*this);
    }

    // ---- advertising ----

    void advertise(const std::string& localName, const std::vector<Uuid>& serviceUuids) {
        if (!adapter_) return;
        const auto generation = ++advertisementGeneration_;
        if (advertisement_) callAdapter(kAdvertisingManager, "UnregisterAdvertisement", sdbus::ObjectPath(kAdvertisementPath));
        advertisement_.reset();
        std::vector<std::string> uuids;
        for (const auto& u : serviceUuids) uuids.push_back(lowerUuid(u));
        advertisement_ = sdbus::createObject(loop_->connection(), kAdvertisementPath);
        advertisement_->registerProperty("Type").onInterface(kAdvertisement).withGetter([] { return std::string("peripheral"); });
        advertisement_->registerProperty("ServiceUUIDs").onInterface(kAdvertisement).withGetter([uuids] { return uuids; });
        advertisement_->registerProperty("LocalName").onInterface(kAdvertisement).withGetter([localName] { return localName; });
        advertisement_->registerMethod("Release").onInterface(kAdvertisement).implementedAs([this] { advertising_.store(false); });
        advertisement_->finishRegistration();
        adapter_->callMethodAsync("RegisterAdvertisement")
            .onInterface(kAdvertisingManager)
            .withArguments(sdbus::ObjectPath(kAdvertisementPath), Options{})
            .uponReplyInvoke([this, generation](const sdbus::Error* error) {
                if (generation != advertisementGeneration_) return;  // stopped or replaced meanwhile
                std::optional<std::string> failure;
                if (error) failure = errorText(*error);
                advertising_.store(!failure);
                if (auto d = delegate()) d->peripheralManagerDidStartAdvertising(*this, failure);
            });
    }

    const BluezPlatform::Options options_;
    const std::weak_ptr<PeripheralManagerDelegate> delegate_;
    std::atomic<PeripheralManagerState> state_{PeripheralManagerState::unknown};
    std::atomic<bool> advertising_{false};
    std::atomic<std::uint64_t> nextRequest_{0};
    std::unique_ptr<BluezBusLoop> loop_;

    // Touched on the loop thread only.
    std::unique_ptr<sdbus::IProxy> root_;
    std::unique_ptr<sdbus::IProxy> adapter_;
    std::string adapterAddress_;
    std::unique_ptr<sdbus::IObject> application_;
    std::unique_ptr<sdbus::IObject> service_;
    std::vector<std::unique_ptr<sdbus::IObject>> characteristics_;
    std::unique_ptr<sdbus::IObject> advertisement_;
    std::uint64_t advertisementGeneration_ = 0;
    std::map<std::uint64_t, sdbus::Result<>> pendingWrites_;

    // Shared with the callers of updateValue.
    std::mutex mutex_;
    std::vector<Subscription> subscriptions_;
};

}  // namespace

std::shared_ptr<PeripheralManager> BluezPlatform::makePeripheralManager(std::weak_ptr<PeripheralManagerDelegate> delegate) {
    auto manager = std::make_shared<BluezPeripheralManager>(options_, std::move(delegate));
    manager->begin();
    return manager;
}

std::optional<std::string> BluezPlatform::prettyHostnameFromMachineInfo(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.starts_with("PRETTY_HOSTNAME=")) continue;
        auto value = line.substr(std::strlen("PRETTY_HOSTNAME="));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (value.empty()) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

std::optional<std::string> BluezPlatform::hostLocalizedName() const {
    std::ifstream in("/etc/machine-info");
    if (in) {
        std::stringstream text;
        text << in.rdbuf();
        if (auto pretty = prettyHostnameFromMachineInfo(text.str())) return pretty;
    }
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return std::nullopt;
    return std::string(name);
}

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
    std::copy_n(digest, bytes.size(), bytes.begin());
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x50);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return Uuid(bytes);
}

std::string BluezPlatform::deviceAddressFromPath(const std::string& devicePath) {
    const auto at = devicePath.rfind("/dev_");
    if (at == std::string::npos) return devicePath;
    auto address = devicePath.substr(at + 5);
    std::replace(address.begin(), address.end(), '_', ':');
    return address;
}

}  // namespace vt::platform
