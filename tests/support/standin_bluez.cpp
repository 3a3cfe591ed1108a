/*
 * Answers as the Bluetooth daemon on a test bus and issues the calls a central would cause. Test
 * methods post their work to the BluezBusLoop thread, where the D-Bus objects and proxies are
 * used; results come back through promises or through mutex-guarded fields of State that the
 * getters copy. A registration records the application's bus name and characteristics, and the
 * central operations need both to find their target, so a test waits for the application before it
 * writes, reads or subscribes. With shared notify sockets, the loop also polls the application's
 * sockets and copies each packet to the subscribed devices.
 */
#include "support/standin_bluez.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include <sdbus-c++/sdbus-c++.h>

#include "platform/linux/bluez_bus_loop.h"
#include "platform/linux/bluez_peripheral_manager.h"
#include "support/wait.h"

namespace vt::test {

namespace {

const std::string kAdapter = "org.bluez.Adapter1";
const std::string kGattManager = "org.bluez.GattManager1";
const std::string kAdvertisingManager = "org.bluez.LEAdvertisingManager1";
const std::string kCharacteristic = "org.bluez.GattCharacteristic1";
const std::string kAdvertisement = "org.bluez.LEAdvertisement1";
const std::string kDevice = "org.bluez.Device1";
using Dict = std::map<std::string, sdbus::Variant>;
using ManagedObjects = std::map<sdbus::ObjectPath, std::map<std::string, Dict>>;

std::string lower(std::string text) {
    // The lambda takes unsigned char because tolower is undefined for negative char values.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

struct StandInBluez::State {
    // Guards the fields down to disconnectRequests, which the loop thread changes while test
    // threads read them. It is not recursive, so nothing that runs a property getter may be called
    // while it is held.
    mutable std::mutex mutex;
    bool powered = false;
    // Bus name of the latest application that registered successfully. It and the characteristics
    // stay as they were after UnregisterApplication; only hasApplication tells whether the
    // registration still stands.
    std::string appSender;
    // Counts successful registrations and never goes down, so a test can wait for a second one
    // after a restart.
    std::size_t registrations = 0;
    bool hasApplication = false;
    std::vector<RegisteredCharacteristic> characteristics;
    std::optional<std::string> localName;
    std::vector<std::string> serviceUuids;
    std::vector<int> disconnectRequests;
    // Loop thread only.
    std::map<int, std::unique_ptr<sdbus::IObject>> devices;
    std::map<int, bool> connected;
    // One socket per characteristic shared by its subscribers (BlueZ before 5.70): the
    // application's end and each subscribed device's copy for the test.
    struct Shared {
        // Stays -1 until AcquireNotify has succeeded, and returns to -1 when the last subscriber
        // leaves.
        int appFd = -1;
        std::map<int, int> deviceFds;  // device, our end of the test's socket
    };
    std::map<std::string, Shared> shared;

    void setConnected(int device, bool value);
    void dropSubscriber(const std::string& path, int device);
    std::vector<pollfd> collectShared();
    void forwardShared(const std::vector<pollfd>& fired);
    std::unique_ptr<sdbus::IObject> root;
    std::unique_ptr<sdbus::IObject> adapter;
    std::unique_ptr<sdbus::IProxy> app;
    std::unique_ptr<sdbus::IProxy> advertisement;
    // Keeps the proxies of central operations alive, since destroying a proxy drops its pending
    // reply and the promise would never be fulfilled. They are released only in the destructor.
    std::vector<std::unique_ptr<sdbus::IProxy>> characteristicProxies;

    // A proxy of one of the registered application's objects, as a central's request reaches it.
    std::unique_ptr<sdbus::IProxy> applicationProxy(sdbus::IConnection& connection, const std::string& path) const {
        std::string sender;
        {
            // The name is copied out so that the proxy is created without holding the lock.
            std::lock_guard lock(mutex);
            sender = appSender;
        }
        return sdbus::createProxy(connection, sender, path);
    }

    std::optional<std::string> pathOf(const Uuid& uuid) const {
        std::lock_guard lock(mutex);
        // Only the requested UUID is lowered; the registered one is compared as the application
        // wrote it, so it must be in lower case to be found.
        for (const auto& c : characteristics)
            if (c.uuid == lower(uuid.uuidString())) return c.path;
        return std::nullopt;
    }
};

StandInBluez::StandInBluez(const std::string& busAddress, Options options)
    : options_(options), state_(std::make_shared<State>()) {
    // No lock is needed yet, as the loop thread does not exist before start().
    state_->powered = options.powered;
    auto connection = sdbus::createSessionBusConnectionWithAddress(busAddress);
    connection->requestName("org.bluez");
    auto s = state_;
    s->root = sdbus::createObject(*connection, "/");
    // The object manager at the root lets a client discover the adapter and the devices below it,
    // and carries their InterfacesAdded signals.
    s->root->addObjectManager();
    s->root->finishRegistration();
    // Runs directly on this thread, which is possible only because the loop has not started;
    // addAdapter() has to post the same work.
    if (options.withAdapter) makeAdapter(*connection);
    loop_ = std::make_unique<platform::BluezBusLoop>(std::move(connection));
    // Installed before the start, so that the loop has the hooks from its first round. They hold
    // State by shared pointer rather than this object.
    loop_->setWatch(
        {[s] { return s->collectShared(); }, [s](const std::vector<pollfd>& fired) { s->forwardShared(fired); }});
    loop_->start();
}

void StandInBluez::addAdapter() {
    auto promise = std::make_shared<std::promise<void>>();
    auto done = promise->get_future();
    loop_->post([this, promise] {
        makeAdapter(loop_->connection());
        // makeAdapter has finished the registration by now, so the signal announces the adapter
        // with its complete set of interfaces.
        state_->adapter->emitInterfacesAddedSignal();
        promise->set_value();
    });
    // Waiting keeps the captured this valid while the lambda runs. Called on the loop thread
    // itself, it would wait for work that thread could no longer do.
    done.wait();
}

// Must run on the loop thread, or before that thread starts, because it uses the connection and
// sets State's adapter.
void StandInBluez::makeAdapter(sdbus::IConnection& c) {
    auto s = state_;
    const auto options = options_;
    {
        s->adapter = sdbus::createObject(c, kAdapterPath);
        auto* adapter = s->adapter.get();
        adapter->registerProperty("Address").onInterface(kAdapter).withGetter(
            [] { return std::string(kAdapterAddress); });
        adapter->registerProperty("Powered").onInterface(kAdapter).withGetter([s] {
            std::lock_guard lock(s->mutex);
            return s->powered;
        });
        adapter->registerMethod("RegisterApplication")
            .onInterface(kGattManager)
            .implementedAs([s, adapter, &c](sdbus::Result<>&& result, sdbus::ObjectPath path, Dict) {
                // The sender has to be read inside the handler, while the request is still the
                // message being processed; the later reply callback could not get it.
                const auto sender = adapter->getCurrentlyProcessedMessage()->getSender();
                s->app = sdbus::createProxy(c, sender, path);
                // A Result can be moved but not copied, while the reply callback must be copyable,
                // hence the shared pointer. Until it is answered, the application's
                // RegisterApplication call stays open.
                auto pending = std::make_shared<sdbus::Result<>>(std::move(result));
                // As BlueZ does: read the whole application back before answering.
                s->app->callMethodAsync("GetManagedObjects")
                    .onInterface("org.freedesktop.DBus.ObjectManager")
                    .uponReplyInvoke([s, sender, pending](const sdbus::Error* error, const ManagedObjects& objects) {
                        // A failed read-back refuses the registration and leaves State untouched,
                        // so the counter does not move.
                        if (error) {
                            pending->returnError(sdbus::Error("org.bluez.Error.Failed", error->getMessage()));
                            return;
                        }
                        std::vector<RegisteredCharacteristic> found;
                        for (const auto& [objectPath, interfaces] : objects) {
                            const auto it = interfaces.find(kCharacteristic);
                            // Services and descriptors are in the same reply but lack this
                            // interface, so they are skipped.
                            if (it == interfaces.end()) continue;
                            RegisteredCharacteristic rc;
                            rc.path = objectPath;
                            rc.uuid = it->second.at("UUID").get<std::string>();
                            rc.flags = it->second.at("Flags").get<std::vector<std::string>>();
                            // Records only that the property is present, not its value: its
                            // presence is how an application tells BlueZ that it supports
                            // AcquireNotify.
                            rc.notifyAcquired = it->second.contains("NotifyAcquired");
                            found.push_back(rc);
                        }
                        std::sort(found.begin(), found.end(),
                                  [](const auto& a, const auto& b) { return a.path < b.path; });
                        {
                            // All four fields change under one lock, so a getter that sees the new
                            // count also finds the matching characteristics.
                            std::lock_guard lock(s->mutex);
                            s->appSender = sender;
                            s->characteristics = std::move(found);
                            s->hasApplication = true;
                            ++s->registrations;
                        }
                        // Answered last: once the application learns of its success, the getters
                        // already show the registration.
                        pending->returnResults();
                    });
            });
        adapter->registerMethod("UnregisterApplication")
            .onInterface(kGattManager)
            .implementedAs([s](sdbus::ObjectPath) {
                std::lock_guard lock(s->mutex);
                s->hasApplication = false;
            });
        adapter->registerMethod("RegisterAdvertisement")
            .onInterface(kAdvertisingManager)
            .implementedAs([s, adapter, &c, error = options.advertisingError](sdbus::Result<>&& result,
                                                                              sdbus::ObjectPath path, Dict) {
                // A configured refusal answers before anything is read back, so localName stays
                // empty and waitForAdvertisement() does not succeed.
                if (error) {
                    result.returnError(sdbus::Error(*error, "Advertising refused"));
                    return;
                }
                const auto sender = adapter->getCurrentlyProcessedMessage()->getSender();
                s->advertisement = sdbus::createProxy(c, sender, path);
                auto pending = std::make_shared<sdbus::Result<>>(std::move(result));
                // An advertisement is a single object, so its properties are fetched directly
                // instead of through an object manager.
                s->advertisement->callMethodAsync("GetAll")
                    .onInterface("org.freedesktop.DBus.Properties")
                    .withArguments(kAdvertisement)
                    .uponReplyInvoke([s, pending](const sdbus::Error* error, const Dict& properties) {
                        if (error) {
                            pending->returnError(sdbus::Error("org.bluez.Error.Failed", error->getMessage()));
                            return;
                        }
                        {
                            std::lock_guard lock(s->mutex);
                            // This field doubles as the sign that an advertisement is up, which is
                            // what waitForAdvertisement() looks at.
                            s->localName = properties.at("LocalName").get<std::string>();
                            s->serviceUuids = properties.at("ServiceUUIDs").get<std::vector<std::string>>();
                        }
                        pending->returnResults();
                    });
            });
        adapter->registerMethod("UnregisterAdvertisement")
            .onInterface(kAdvertisingManager)
            .implementedAs([s](sdbus::ObjectPath) {
                std::lock_guard lock(s->mutex);
                // Clearing the name marks the advertisement as gone; the service UUIDs keep their
                // last values.
                s->localName.reset();
            });
        // Publishes what was registered above, so every property and method has to be added before
        // it.
        adapter->finishRegistration();
    }
}

StandInBluez::~StandInBluez() {
    // The loop stops first; after that no other thread touches State, and the rest can be torn
    // down without the lock.
    loop_->stop();
    for (auto& [path, sh] : state_->shared) {
        if (sh.appFd >= 0) close(sh.appFd);
        for (auto& [device, fd] : sh.deviceFds) close(fd);
    }
    // The objects and proxies use the loop's connection, so they go before loop_. Their handlers
    // also hold State by shared pointer while State owns them, a cycle that would keep everything
    // alive if they were not released here by hand.
    state_->devices.clear();
    state_->characteristicProxies.clear();
    state_->advertisement.reset();
    state_->app.reset();
    state_->adapter.reset();
    state_->root.reset();
    loop_.reset();
}

void StandInBluez::setPowered(bool powered) {
    auto s = state_;
    loop_->post([s, powered] {
        {
            std::lock_guard lock(s->mutex);
            s->powered = powered;
        }
        // Sent after the lock is released, because building the signal runs the Powered getter,
        // which takes the same mutex. Without an adapter the value is just kept, and an adapter
        // added later reports it.
        if (s->adapter) s->adapter->emitPropertiesChangedSignal(kAdapter, {"Powered"});
    });
}

std::size_t StandInBluez::applicationRegistrations() const {
    std::lock_guard lock(state_->mutex);
    return state_->registrations;
}
bool StandInBluez::hasApplication() const {
    std::lock_guard lock(state_->mutex);
    return state_->hasApplication;
}
std::vector<StandInBluez::RegisteredCharacteristic> StandInBluez::characteristics() const {
    std::lock_guard lock(state_->mutex);
    return state_->characteristics;
}
std::optional<std::string> StandInBluez::advertisedLocalName() const {
    std::lock_guard lock(state_->mutex);
    return state_->localName;
}
std::vector<std::string> StandInBluez::advertisedServiceUuids() const {
    std::lock_guard lock(state_->mutex);
    return state_->serviceUuids;
}
bool StandInBluez::waitForApplication(std::size_t registrations) const {
    // Passing 2 waits for a re-registration: a first registration that still stands is not enough.
    return waitUntil([&] { return hasApplication() && applicationRegistrations() >= registrations; });
}
bool StandInBluez::waitForAdvertisement() const {
    return waitUntil([&] { return advertisedLocalName().has_value(); });
}

std::string StandInBluez::devicePath(int device) {
    char tail[32];
    // Only the low byte is used: device 26 ends in _1A, and 257 would get the same path as device
    // 1.
    std::snprintf(tail, sizeof tail, "/dev_AA_BB_CC_DD_EE_%02X", device & 0xFF);
    return std::string(kAdapterPath) + tail;
}

std::future<StandInBluez::CallResult> StandInBluez::writeValue(int device, const Uuid& characteristic, Bytes value,
                                                               bool withResponse, std::uint16_t offset) {
    auto promise = std::make_shared<std::promise<CallResult>>();
    auto future = promise->get_future();
    // Looked up on the caller's thread, so an unknown characteristic throws here at once and not
    // on the loop thread.
    auto path = state_->pathOf(characteristic);
    if (!path) throw std::logic_error("characteristic not registered");
    auto s = state_;
    auto* loop = loop_.get();
    loop_->post([s, loop, promise, path = *path, device, value = std::move(value), withResponse, offset] {
        auto proxy = s->applicationProxy(loop->connection(), path);
        Dict options{{"device", sdbus::Variant(sdbus::ObjectPath(devicePath(device)))},
                     {"type", sdbus::Variant(std::string(withResponse ? "request" : "command"))},
                     {"mtu", sdbus::Variant(std::uint16_t{185})}};
        // Offset 0 is left out of the options, so a plain write reaches the application without
        // that key.
        if (offset != 0) options.emplace("offset", sdbus::Variant(offset));
        proxy->callMethodAsync("WriteValue")
            .onInterface(kCharacteristic)
            .withArguments(value, options)
            .uponReplyInvoke([promise](const sdbus::Error* error) {
                // The D-Bus call has a reply for the "command" type too, so the future is
                // fulfilled in both cases: empty on success, otherwise with the error's name.
                promise->set_value(error ? CallResult(error->getName()) : std::nullopt);
            });
        // The call is already sent, but its reply is handled later on this same thread, so the
        // proxy is stored before the callback can run.
        s->characteristicProxies.push_back(std::move(proxy));
    });
    return future;
}

std::future<std::pair<StandInBluez::CallResult, Bytes>> StandInBluez::readValue(const Uuid& characteristic) {
    auto promise = std::make_shared<std::promise<std::pair<CallResult, Bytes>>>();
    auto future = promise->get_future();
    auto path = state_->pathOf(characteristic);
    if (!path) throw std::logic_error("characteristic not registered");
    auto s = state_;
    auto* loop = loop_.get();
    loop_->post([s, loop, promise, path = *path] {
        auto proxy = s->applicationProxy(loop->connection(), path);
        proxy->callMethodAsync("ReadValue")
            .onInterface(kCharacteristic)
            .withArguments(Dict{})
            .uponReplyInvoke([promise](const sdbus::Error* error, const std::vector<std::uint8_t>& value) {
                // The pair always carries both parts; on an error the value is empty, so the first
                // part has to be checked to tell a failure from an empty characteristic.
                promise->set_value(
                    {error ? CallResult(error->getName()) : std::nullopt, Bytes(value.begin(), value.end())});
            });
        s->characteristicProxies.push_back(std::move(proxy));
    });
    return future;
}

int StandInBluez::acquireNotify(int device, const Uuid& characteristic) {
    auto promise = std::make_shared<std::promise<int>>();
    auto future = promise->get_future();
    auto path = state_->pathOf(characteristic);
    if (!path) throw std::logic_error("characteristic not registered");
    auto s = state_;
    auto* loop = loop_.get();
    const bool shared = options_.sharedNotifySockets;
    loop_->post([s, loop, promise, path = *path, device, shared] {
        if (shared) {
            // Only the first subscriber makes BlueZ acquire the socket; later ones share it.
            auto& sh = s->shared[path];
            int pair[2];
            // SOCK_SEQPACKET keeps packet boundaries, so one indication arrives as one read. The
            // first end stays here for forwardShared(), the second goes to the test.
            socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair);
            sh.deviceFds[device] = pair[0];
            // With devices 1 and 2 on the same characteristic, device 1 triggers AcquireNotify;
            // device 2 finds appFd set and gets its socket without the application hearing of it.
            if (sh.appFd >= 0) {
                promise->set_value(pair[1]);
                return;
            }
            auto proxy = s->applicationProxy(loop->connection(), path);
            Dict options{{"device", sdbus::Variant(sdbus::ObjectPath(devicePath(device)))},
                         {"mtu", sdbus::Variant(std::uint16_t{185})},
                         {"link", sdbus::Variant(std::string("LE"))}};
            proxy->callMethodAsync("AcquireNotify")
                .onInterface(kCharacteristic)
                .withArguments(options)
                .uponReplyInvoke([s, promise, path, loop, theirs = pair[1]](const sdbus::Error* error, sdbus::UnixFd fd,
                                                                            std::uint16_t) {
                    // The UnixFd closes its own descriptor when the callback ends, so a duplicate
                    // is kept.
                    if (!error) s->shared[path].appFd = dup(fd.get());
                    // The new descriptor is polled only after collectShared() has been asked
                    // again, hence the nudge to the loop.
                    loop->wake();
                    promise->set_value(error ? -1 : theirs);
                });
            s->characteristicProxies.push_back(std::move(proxy));
            return;
        }
        // With one socket per device the test receives a duplicate of the application's own
        // socket, and nothing passes through forwardShared().
        auto proxy = s->applicationProxy(loop->connection(), path);
        Dict options{{"device", sdbus::Variant(sdbus::ObjectPath(devicePath(device)))},
                     {"mtu", sdbus::Variant(std::uint16_t{185})},
                     {"link", sdbus::Variant(std::string("LE"))}};
        proxy->callMethodAsync("AcquireNotify")
            .onInterface(kCharacteristic)
            .withArguments(options)
            .uponReplyInvoke([promise](const sdbus::Error* error, sdbus::UnixFd fd, std::uint16_t) {
                promise->set_value(error ? -1 : dup(fd.get()));
            });
        s->characteristicProxies.push_back(std::move(proxy));
    });
    // Blocks the caller until the application has answered, so it must not run on the loop thread.
    // No answer within the time-out gives -1, the same as a refusal.
    if (future.wait_for(kWaitTimeout) != std::future_status::ready) return -1;
    return future.get();
}

void StandInBluez::unsubscribe(int device, const Uuid& characteristic) {
    auto path = state_->pathOf(characteristic);
    if (!path) throw std::logic_error("characteristic not registered");
    auto s = state_;
    loop_->post([s, path = *path, device] { s->dropSubscriber(path, device); });
}

void StandInBluez::connectDevice(int device) {
    auto s = state_;
    auto promise = std::make_shared<std::promise<void>>();
    auto done = promise->get_future();
    loop_->post([s, this, device, promise] {
        auto& c = loop_->connection();
        auto object = sdbus::createObject(c, devicePath(device));
        object->registerProperty("Address").onInterface(kDevice).withGetter(
            [device] { return platform::BluezPlatform::deviceAddressFromPath(devicePath(device)); });
        // Reads the map without the lock, since property getters run on the loop thread, which
        // alone uses it.
        object->registerProperty("Connected").onInterface(kDevice).withGetter([s, device] {
            return s->connected[device];
        });
        object->registerMethod("Disconnect").onInterface(kDevice).implementedAs([s, device] {
            {
                // The request is noted even if the device is already down, when setConnected()
                // does nothing more. The lock ends before that call, which emits a signal.
                std::lock_guard lock(s->mutex);
                s->disconnectRequests.push_back(device);
            }
            s->setConnected(device, false);
        });
        object->finishRegistration();
        // Set before the signal, because InterfacesAdded carries the property values and the
        // getter must already report true.
        s->connected[device] = true;
        s->devices[device] = std::move(object);
        s->devices[device]->emitInterfacesAddedSignal();
        promise->set_value();
    });
    // On return the device is exported and announced, so a following operation can name its path.
    done.wait();
}

void StandInBluez::disconnectDevice(int device) {
    auto s = state_;
    loop_->post([s, device] { s->setConnected(device, false); });
}

std::vector<int> StandInBluez::disconnectRequests() const {
    std::lock_guard lock(state_->mutex);
    return state_->disconnectRequests;
}

void StandInBluez::State::setConnected(int device, bool value) {
    // An unknown device or an unchanged state gives no signal, so ending a link twice is announced
    // once. The device's object stays exported after it disconnects.
    if (!devices.contains(device) || connected[device] == value) return;
    connected[device] = value;
    // The map is updated first, because the signal takes its value from the Connected getter.
    devices[device]->emitPropertiesChangedSignal(kDevice, {"Connected"});
    if (value) return;
    // A device that leaves is no longer subscribed to anything.
    std::vector<std::string> paths;
    for (const auto& [path, sh] : shared) paths.push_back(path);
    for (const auto& path : paths) dropSubscriber(path, device);
}

void StandInBluez::State::dropSubscriber(const std::string& path, int device) {
    // A path nobody subscribed to gets an empty entry here and the function returns below, which
    // is also what happens with one socket per device.
    auto& sh = shared[path];
    const auto found = sh.deviceFds.find(device);
    if (found == sh.deviceFds.end()) return;
    // Closing this end lets the test's socket read its end, the way a lost subscription shows
    // there.
    close(found->second);
    sh.deviceFds.erase(found);
    // The last one gone: BlueZ closes the application's socket.
    if (sh.deviceFds.empty() && sh.appFd >= 0) {
        // With devices 1 and 2 subscribed, dropping 1 leaves this socket open and dropping 2
        // closes it. The -1 makes the next acquireNotify() ask the application for a new one.
        close(sh.appFd);
        sh.appFd = -1;
    }
}

std::vector<pollfd> StandInBluez::State::collectShared() {
    std::vector<pollfd> fds;
    // Characteristics without an acquired socket are left out. The list is built afresh from State
    // on each call, so sockets opened or closed since the last one are taken into account.
    for (const auto& [path, sh] : shared)
        if (sh.appFd >= 0) fds.push_back({sh.appFd, POLLIN, 0});
    return fds;
}

void StandInBluez::State::forwardShared(const std::vector<pollfd>& fired) {
    for (const auto& p : fired) {
        if (!(p.revents & POLLIN)) continue;
        for (auto& [path, sh] : shared) {
            // The poll result holds only a descriptor, so its characteristic is found by
            // comparing; one closed in the meantime matches no entry.
            if (sh.appFd != p.fd) continue;
            // Room for any packet within the announced MTU of 185; a longer one than 512 bytes
            // would be cut by recv.
            Bytes buffer(512);
            // MSG_DONTWAIT keeps the loop thread from blocking here, which would hold up all D-Bus
            // traffic. MSG_NOSIGNAL below does a similar service: a test that has closed its end
            // causes a failed send, not a SIGPIPE.
            const auto n = recv(p.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n <= 0) continue;
            // What is written goes to every subscribed device.
            for (const auto& [device, fd] : sh.deviceFds)
                send(fd, buffer.data(), static_cast<std::size_t>(n), MSG_NOSIGNAL);
        }
    }
}

std::optional<Bytes> readNotifyPacket(int fd) {
    pollfd p{fd, POLLIN, 0};
    // A time-out gives 0 and a failure -1, and both are reported as no packet.
    if (poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kWaitTimeout).count())) != 1) return std::nullopt;
    Bytes buffer(512);
    const auto n = recv(fd, buffer.data(), buffer.size(), 0);
    // Zero means the other side has closed, a negative result an error; neither is told apart from
    // a time-out.
    if (n <= 0) return std::nullopt;
    // Trims the buffer to the packet's real length, so a test can compare the bytes directly.
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
}

}  // namespace vt::test
