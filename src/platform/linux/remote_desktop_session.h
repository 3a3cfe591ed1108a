#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "presentation/permission_provider.h"

namespace vt {
class UserDefaults;
}

namespace vt::platform {

// A session of the desktop's RemoteDesktop portal (org.freedesktop.portal.RemoteDesktop),
// the way to synthesise input on a Wayland desktop. It runs on a D-Bus loop of
// its own and makes asynchronous calls only, so no caller ever waits on the
// desktop's dialog.
//
// Starting goes CreateSession → SelectDevices (keyboard and pointer; from
// version 2 on with persist_mode 2 and the stored restore token) → Start. A
// restore token is good for one Start: the one a Start hands back replaces it,
// and a Start that brings none back drops it. Where the host portal registry
// exists, the application's id is registered before the first portal call.
//
// The session is granted while started with keyboard and pointer; the desktop
// closing it (Session.Closed) withdraws that. Callable from any thread.
class RemoteDesktopSession {
public:
    struct Options {
        // A bus address for tests; none: the session bus.
        std::optional<std::string> busAddress;
        // The desktop entry's id, registered with the host portal registry where there is one.
        std::string applicationId;
        // Keeps the restore token between runs; none: nothing is kept.
        UserDefaults* defaults = nullptr;
        DesktopKind desktop = DesktopKind::other;
    };

    // The settings key of the restore token.
    static constexpr const char* kRestoreTokenKey = "RemoteDesktopRestoreToken";

    // Looks at the portal at once (no dialog); when a restore token is stored and
    // the portal can take it, starts the session with it.
    explicit RemoteDesktopSession(Options options);
    ~RemoteDesktopSession();
    RemoteDesktopSession(const RemoteDesktopSession&) = delete;
    RemoteDesktopSession& operator=(const RemoteDesktopSession&) = delete;

    AccessibilityState state() const;
    bool isStarted() const { return state().request == AccessibilityRequest::granted; }
    // The portal interface's version; 0 until known.
    std::uint32_t portalVersion() const;
    // Counts the starts that succeeded, so that a user of the session notices a new one.
    std::uint64_t startCount() const;

    // Asks the desktop for a session unless one is started or being asked for.
    // False when there is no portal to ask.
    bool start();
    // Starts when nothing was asked yet or the last session was closed; never after
    // a refusal or a failure (only the guide asks again then). False when it did not start.
    bool startOnDemand();

    // Input, sent in the order given; dropped on the loop when no session is started.
    void notifyKeyboardKeycode(int evdevCode, bool pressed);
    void notifyKeyboardKeysym(int keysym, bool pressed);
    void notifyPointerMotion(double dx, double dy);
    void notifyPointerButton(int evdevButton, bool pressed);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vt::platform
