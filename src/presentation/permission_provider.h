#pragma once

#include <cstdint>

namespace vt {

// The application's Bluetooth authorisation, as the platform reports it.
enum class BluetoothAuthorization : std::uint8_t { notDetermined, restricted, denied, allowedAlways };

// The two permissions the setup guide asks for. On Linux, Accessibility means
// an X display with the XTEST extension, and Bluetooth is always allowed (no
// per-application permission exists there). Callable from any thread.
class PermissionProvider {
public:
    virtual ~PermissionProvider() = default;
    virtual bool isAccessibilityTrusted() = 0;
    virtual BluetoothAuthorization bluetoothAuthorization() = 0;
    bool isBluetoothAllowed() { return bluetoothAuthorization() == BluetoothAuthorization::allowedAlways; }
};

}  // namespace vt
