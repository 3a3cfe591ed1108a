#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "presentation/permission_provider.h"

namespace vt::platform {

class RemoteDesktopSession;

// Accessibility on Linux, the means by which key presses are synthesised: on an
// X11 session an X display that offers XTEST; on a Wayland session a started
// RemoteDesktop portal session, which the desktop asks the user for (XTEST
// reaches only XWayland windows there, so it never counts). Bluetooth has no
// per-application permission here, so it is always allowed (a missing adapter
// shows as the transport's state).
class LinuxPermissionProvider final : public PermissionProvider {
public:
    // X11. An empty name means $DISPLAY.
    explicit LinuxPermissionProvider(std::string displayName = {}) : displayName_(std::move(displayName)) {}
    // Wayland: trusted exactly while `session` is started.
    explicit LinuxPermissionProvider(std::shared_ptr<RemoteDesktopSession> session) : session_(std::move(session)) {}

    bool isAccessibilityTrusted() override;
    BluetoothAuthorization bluetoothAuthorization() override { return BluetoothAuthorization::allowedAlways; }
    AccessibilityState accessibilityState() override;
    // Starts the portal session (the desktop shows its dialog); false on X11.
    bool requestAccessibility() override;

private:
    std::string displayName_;
    std::shared_ptr<RemoteDesktopSession> session_;
    // The gate asks up to four times a second; a display that once offered XTEST
    // keeps it for its life, and the application ends with its display.
    std::atomic<bool> trusted_{false};
};

}  // namespace vt::platform
