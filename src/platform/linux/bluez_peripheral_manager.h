#pragma once

#include <memory>
#include <optional>
#include <string>

#include "transport/bluetooth/peripheral_manager.h"

namespace vt::platform {

// The Bluetooth LE peripheral role on BlueZ 5, over D-Bus with sdbus-c++: the
// GATT application registered with GattManager1, the advertisement with
// LEAdvertisingManager1, writes answered through deferred replies, indications
// through the sockets handed out by AcquireNotify (one per subscribed device,
// whose fill level is the transmit queue), and the power state from
// Adapter1.Powered. Without a system bus, a Bluetooth service or an adapter the
// state is `unsupported`.
class BluezPlatform final : public BluetoothPlatform {
public:
    struct Options {
        // A bus address for tests; none: the system bus.
        std::optional<std::string> busAddress;
        // The adapter to use ("/org/bluez/hci0"); none: the first with the GATT and advertising managers
        // (bluetoothd publishes them in no fixed order).
        std::optional<std::string> adapterPath;
        // Our end of each notify socket; small, so a slow central fills it quickly (tests shrink it further).
        int notifySocketSendBuffer = 16 * 1024;
    };

    // The adapter from VANTORELLE_BLUETOOTH_ADAPTER when set (a machine with several, such as a test rig).
    BluezPlatform();
    explicit BluezPlatform(Options options) : options_(std::move(options)) {}

    // Linux has no per-application Bluetooth permission.
    ManagerAuthorization authorization() const override { return ManagerAuthorization::allowedAlways; }
    std::shared_ptr<PeripheralManager> makePeripheralManager(
        std::weak_ptr<PeripheralManagerDelegate> delegate) override;
    // The pretty host name of /etc/machine-info, else the host name.
    std::optional<std::string> hostLocalizedName() const override;

    // The central identifier of a device: a name-based UUID of the adapter's and the device's addresses.
    static Uuid centralIdentifier(const std::string& adapterAddress, const std::string& deviceAddress);
    // "AA:BB:CC:DD:EE:FF" from ".../dev_AA_BB_CC_DD_EE_FF"; the path itself when it has no such tail.
    static std::string deviceAddressFromPath(const std::string& devicePath);
    // PRETTY_HOSTNAME of a machine-info text, unquoted.
    static std::optional<std::string> prettyHostnameFromMachineInfo(const std::string& text);

private:
    Options options_;
};

}  // namespace vt::platform
