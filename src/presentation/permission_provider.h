#pragma once

#include <cstdint>

namespace vt {

// The application's Bluetooth authorisation, as the platform reports it.
enum class BluetoothAuthorization : std::uint8_t { notDetermined, restricted, denied, allowedAlways };

// How this desktop lets the application synthesise input.
enum class AccessibilityRoute : std::uint8_t {
    xtest,                // an X11 session: an X display with the XTEST extension
    remoteDesktopPortal,  // a Wayland session: the desktop's RemoteDesktop portal, which asks the user
    unavailable,          // a Wayland session without that portal: no input control at all
};

// Where asking the desktop stands, for the portal route.
enum class AccessibilityRequest : std::uint8_t {
    notAsked,  // not asked since the application started (or the portal is still being looked at)
    asking,    // the desktop shows its dialog, or is about to
    granted,   // a session with keyboard and pointer is started
    refused,   // the user cancelled the dialog, or left out the keyboard or pointer
    closed,    // the session ended: the user stopped it, or the desktop did
    failed,    // the portal answered with an error
};

// The desktop whose dialog the user will see, for the guide's wording.
enum class DesktopKind : std::uint8_t { gnome, kde, other };

struct AccessibilityState {
    AccessibilityRoute route = AccessibilityRoute::xtest;
    AccessibilityRequest request = AccessibilityRequest::notAsked;
    // The desktop can remember the answer for later starts (portal version 2 and later);
    // without it the desktop asks at each start of the application.
    bool remembered = false;
    DesktopKind desktop = DesktopKind::other;
    friend bool operator==(const AccessibilityState&, const AccessibilityState&) = default;
};

// The two permissions the setup guide asks for. On an X11 session,
// Accessibility means an X display with the XTEST extension; on a Wayland
// session, a started RemoteDesktop portal session with keyboard and pointer.
// Bluetooth is always allowed (no per-application permission exists on Linux).
// Callable from any thread; none of the queries ever shows a dialog.
class PermissionProvider {
public:
    virtual ~PermissionProvider() = default;
    virtual bool isAccessibilityTrusted() = 0;
    virtual BluetoothAuthorization bluetoothAuthorization() = 0;
    bool isBluetoothAllowed() { return bluetoothAuthorization() == BluetoothAuthorization::allowedAlways; }

    // What the guide's Accessibility step shows.
    virtual AccessibilityState accessibilityState() {
        return {AccessibilityRoute::xtest,
                isAccessibilityTrusted() ? AccessibilityRequest::granted : AccessibilityRequest::notAsked};
    }
    // Asks the desktop for input control where the desktop itself asks the user
    // (the portal route): returns at once, the answer shows in accessibilityState().
    // False where there is nothing to ask (X11, or no portal).
    virtual bool requestAccessibility() { return false; }
};

}  // namespace vt
