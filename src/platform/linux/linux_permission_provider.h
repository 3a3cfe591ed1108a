#pragma once

#include <atomic>
#include <string>

#include "presentation/permission_provider.h"

namespace vt::platform {

// Accessibility on Linux: an X display that offers XTEST, the means by which
// key presses are synthesised. Bluetooth has no per-application permission here,
// so it is always allowed (a missing adapter shows as the transport's state).
class LinuxPermissionProvider final : public PermissionProvider {
public:
    // An empty name means $DISPLAY.
    explicit LinuxPermissionProvider(std::string displayName = {}) : displayName_(std::move(displayName)) {}

    bool isAccessibilityTrusted() override;
    BluetoothAuthorization bluetoothAuthorization() override { return BluetoothAuthorization::allowedAlways; }

private:
    std::string displayName_;
    // The gate asks up to four times a second; a display that once offered XTEST
    // keeps it for its life, and the application ends with its display.
    std::atomic<bool> trusted_{false};
};

}  // namespace vt::platform
