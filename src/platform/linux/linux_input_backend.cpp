/*
 * Decides how synthetic input reaches the desktop and builds the injector and the permission
 * provider that match. The environment is first read into a plain struct, so both decisions depend
 * on its values alone and not on the process. On the portal path the two objects share one
 * RemoteDesktopSession, so permission and input concern the same session.
 */
#include "platform/linux/linux_input_backend.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>

#include "platform/linux/linux_permission_provider.h"
#include "platform/linux/portal_input_injector.h"
#include "platform/linux/remote_desktop_session.h"
#include "platform/linux/xtest_input_injector.h"

namespace vt::platform {

namespace {

// An unset variable and an empty one both come back as an empty string.
std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string lower(std::string text) {
    // Taken as unsigned char because std::tolower is undefined for negative values, which a plain
    // char above 127 may have.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Stands in for XTest when the display lacks it: keys and clicks go nowhere.
class NoInputInjector final : public InputInjector {
public:
    std::optional<KeyCode> keyCodeInCurrentLayout(LayoutKey) override { return std::nullopt; }
    std::optional<KeyCode> keyCodeAtUsPosition(LayoutKey) override { return std::nullopt; }
    std::optional<KeyEvent> createKeyEvent(KeyCode, bool) override { return std::nullopt; }
    void postKeyEvent(const KeyEvent&) override {}
    void postMouseEvent(const MouseEvent&) override {}
    PointerPosition pointerLocation() override { return {}; }
    std::optional<ScreenSize> mainScreenSize() override { return std::nullopt; }
};

}  // namespace

SessionEnvironment SessionEnvironment::fromProcess() {
    return {variable("XDG_SESSION_TYPE"), variable("WAYLAND_DISPLAY"), variable("XDG_CURRENT_DESKTOP")};
}

InputBackend inputBackendFor(const SessionEnvironment& environment) {
    // Either sign is enough: type "tty" with a Wayland display set still selects the portal.
    if (lower(environment.sessionType) == "wayland" || !environment.waylandDisplay.empty()) {
        return InputBackend::remoteDesktopPortal;
    }
    return InputBackend::xtest;
}

DesktopKind desktopKindFor(const SessionEnvironment& environment) {
    std::istringstream names(lower(environment.currentDesktop));
    // Whole names are compared and the first known one wins: "ubuntu:GNOME" is lowered, "ubuntu"
    // matches nothing, then "gnome" decides.
    for (std::string name; std::getline(names, name, ':');) {
        if (name == "gnome") return DesktopKind::gnome;
        if (name == "kde") return DesktopKind::kde;
    }
    return DesktopKind::other;
}

LinuxInput makeLinuxInput(const SessionEnvironment& environment, LinuxInputOptions options) {
    LinuxInput input;
    input.backend = inputBackendFor(environment);
    if (input.backend == InputBackend::xtest) {
        input.permissions = std::make_shared<LinuxPermissionProvider>();
        input.injector = XTestInputInjector::open({}, {.executor = options.executor});
        // Keeps the injector non-null, so a caller can use it without a check.
        if (!input.injector) input.injector = std::make_shared<NoInputInjector>();
        return input;
    }
    RemoteDesktopSession::Options sessionOptions;
    sessionOptions.busAddress = std::move(options.busAddress);
    sessionOptions.applicationId = std::move(options.applicationId);
    sessionOptions.defaults = options.defaults;
    sessionOptions.desktop = desktopKindFor(environment);
    auto session = std::make_shared<RemoteDesktopSession>(std::move(sessionOptions));
    input.permissions = std::make_shared<LinuxPermissionProvider>(session);
    PortalInputInjector::Options injectorOptions;
    injectorOptions.screenSize = std::move(options.screenSize);
    // The session is moved only here, after the permission provider has received its own share.
    input.injector = std::make_shared<PortalInputInjector>(std::move(session), std::move(injectorOptions));
    return input;
}

}  // namespace vt::platform
