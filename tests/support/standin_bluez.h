#pragma once

#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/uuid.h"

namespace sdbus {
class IConnection;
}
namespace vt::platform {
class BluezBusLoop;
}

namespace vt::test {

// A small stand-in for BlueZ on a private bus: it owns "org.bluez", exposes an
// adapter with the GATT and advertising managers, takes the application and the
// advertisement that are registered (reading them back over D-Bus as BlueZ
// does) and plays centrals: it writes with and without response, reads values,
// and subscribes through AcquireNotify, handing the test the socket the
// indications arrive on.
class StandInBluez {
public:
    struct Options {
        bool withAdapter = true;
        bool powered = true;
        std::optional<std::string> advertisingError;  // the D-Bus error name RegisterAdvertisement answers with
        // One notify socket per characteristic for every subscribed device, as BlueZ before 5.70;
        // else one per device.
        bool sharedNotifySockets = false;
    };
    struct RegisteredCharacteristic {
        std::string path;
        std::string uuid;
        std::vector<std::string> flags;
        bool notifyAcquired = false;
    };
    // The outcome of a method call: none for success, else the D-Bus error name.
    using CallResult = std::optional<std::string>;

    static constexpr const char* kAdapterPath = "/org/bluez/hci0";
    static constexpr const char* kAdapterAddress = "00:11:22:33:44:55";

    StandInBluez(const std::string& busAddress, Options options);
    ~StandInBluez();

    void setPowered(bool powered);
    // An adapter that comes after the start, announced with InterfacesAdded.
    void addAdapter();
    // Devices of the adapter whose link is up or down; the application may end a link through Device1.Disconnect.
    void connectDevice(int device);
    void disconnectDevice(int device);
    std::vector<int> disconnectRequests() const;

    // What was registered.
    std::size_t applicationRegistrations() const;
    bool hasApplication() const;
    std::vector<RegisteredCharacteristic> characteristics() const;
    std::optional<std::string> advertisedLocalName() const;
    std::vector<std::string> advertisedServiceUuids() const;
    bool waitForApplication(std::size_t registrations = 1) const;
    bool waitForAdvertisement() const;

    // A device's object path, e.g. "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_01".
    static std::string devicePath(int device);

    // Central operations; each returns once BlueZ's call is under way, the future once it is answered.
    std::future<CallResult> writeValue(int device, const Uuid& characteristic, Bytes value, bool withResponse,
                                       std::uint16_t offset = 0);
    std::future<std::pair<CallResult, Bytes>> readValue(const Uuid& characteristic);
    // Subscribes; the socket the indications arrive on, or -1 (owned by the caller). With one
    // socket per device, closing it unsubscribes; with a shared one, unsubscribe().
    int acquireNotify(int device, const Uuid& characteristic);
    void unsubscribe(int device, const Uuid& characteristic);

private:
    struct State;
    void makeAdapter(sdbus::IConnection& connection);

    const Options options_;
    std::shared_ptr<State> state_;
    std::unique_ptr<platform::BluezBusLoop> loop_;
};

// One packet from a notify socket, waiting at most the tests' generous time-out; none at its end.
std::optional<Bytes> readNotifyPacket(int fd);

}  // namespace vt::test
