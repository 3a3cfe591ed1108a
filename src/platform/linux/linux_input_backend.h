#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "presentation/input_injector.h"
#include "presentation/permission_provider.h"

namespace vt {
class UserDefaults;
}

namespace vt::platform {

// The variables of the desktop session that decide how input is synthesised.
struct SessionEnvironment {
    std::string sessionType;     // XDG_SESSION_TYPE
    std::string waylandDisplay;  // WAYLAND_DISPLAY
    std::string currentDesktop;  // XDG_CURRENT_DESKTOP, a colon-separated list
    static SessionEnvironment fromProcess();
};

enum class InputBackend : std::uint8_t { xtest, remoteDesktopPortal };

// A Wayland session (XDG_SESSION_TYPE=wayland, or WAYLAND_DISPLAY set) goes
// through the portal; everything else through XTEST.
InputBackend inputBackendFor(const SessionEnvironment& environment);
DesktopKind desktopKindFor(const SessionEnvironment& environment);

// The injector and the permission that belong together on this session.
struct LinuxInput {
    InputBackend backend = InputBackend::xtest;
    std::shared_ptr<InputInjector> injector;
    std::shared_ptr<PermissionProvider> permissions;
};

struct LinuxInputOptions {
    // The desktop entry's id, for the portal's host registry.
    std::string applicationId;
    // Keeps the portal's restore token.
    UserDefaults* defaults = nullptr;
    // The primary screen's size (the portal cannot tell it).
    std::function<std::optional<ScreenSize>()> screenSize;
    // A bus address for tests; none: the session bus.
    std::optional<std::string> busAddress;
};

// XTest on X11 (input that goes nowhere when the display lacks XTEST, and the
// permission then says so); the RemoteDesktop portal on Wayland, whose absence
// shows as an unavailable permission.
LinuxInput makeLinuxInput(const SessionEnvironment& environment, LinuxInputOptions options);

}  // namespace vt::platform
