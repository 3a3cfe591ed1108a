#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/app_process.h"
#include "support/private_dbus.h"
#include "support/temp_dir.h"

namespace sdbus {
class IConnection;
class IProxy;
}  // namespace sdbus

namespace vt::test {

// A GNOME desktop without a screen, for tests: a headless mutter with one
// virtual monitor as the Wayland compositor, xdg-desktop-portal with the GNOME
// backend on a private session bus, and weston-eventdemo as the native Wayland
// window in front, whose log of keys, pointer motion, buttons and focus the test
// reads. The window covers the middle of the screen.
// Everything runs at low priority, in private folders, and stops with the object.
//
// The test's own "user" types and moves the mouse through mutter's RemoteDesktop
// API: the way to answer the portal's dialog, and to move the pointer behind an
// injector's back. Which window has the keyboard, and where each window is, come
// from mutter's own debug log.
class HeadlessGnome {
public:
    struct WindowRect {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        bool contains(int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
    };

    // The first program this needs that is not installed; none when all are.
    static std::optional<std::string> missingProgram();

    HeadlessGnome(int width, int height);
    ~HeadlessGnome();
    HeadlessGnome(const HeadlessGnome&) = delete;
    HeadlessGnome& operator=(const HeadlessGnome&) = delete;

    // Empty once the desktop is up with the window in front; else what failed.
    const std::string& error() const { return error_; }
    const std::string& busAddress() const { return bus_->address(); }
    const std::string& waylandDisplay() const { return waylandDisplay_; }
    // The compositor's socket as a full path: a client with a runtime folder of its own finds it there.
    std::string waylandSocket() const;

    // weston-eventdemo's lines ("key key: 106, unicode: 65363, state: pressed, modifiers: 0x0",
    // "motion time: 1, x: 451.000000, y: 346.000000", "button time: 2, button: 272, state: pressed, x: 451, y: 346").
    std::vector<std::string> eventLines() const;
    // Waits until a line starting with `prefix` has been written after the first `after` lines;
    // its index, or none.
    std::optional<std::size_t> waitForEventLine(const std::string& prefix, std::size_t after = 0) const;

    // The user's keyboard and mouse.
    bool typeKeysym(std::uint32_t keysym, bool pressed);
    bool tapKeysym(std::uint32_t keysym);
    bool movePointer(double dx, double dy);
    // Moves the pointer to (x, y) on the screen (into the top-left corner first) and clicks there.
    bool clickAt(int x, int y);

    // The windows, by the start of their title as mutter logs it (its first ten characters).
    // The title of the window that has the keyboard; none before any has.
    std::optional<std::string> focusedWindow() const;
    bool waitForFocus(const std::string& titlePrefix) const;
    std::optional<WindowRect> windowRect(const std::string& titlePrefix) const;
    // Every window still there whose title starts with the prefix, oldest first.
    std::vector<WindowRect> windowRects(const std::string& titlePrefix) const;
    // A point well inside the window that no other window covers; none when there is none.
    std::optional<std::pair<int, int>> uncoveredPointOf(const std::string& titlePrefix) const;

    // The desktop's "Remote desktop" dialog, as mutter's log names it.
    static constexpr const char* kRemoteDesktopDialog = "Remote des";
    // That dialog (xdg-desktop-portal-gnome 43), answered as a user
    // would once it has the keyboard: "Allow remote interaction" turned on, then Share; or Escape.
    bool waitForRemoteDesktopDialog() const;
    bool shareInRemoteDesktopDialog();
    bool cancelRemoteDesktopDialog();

    // The processes' own output, for a failure message.
    std::string logs() const;

private:
    bool startUserInput();
    struct WindowLog;
    WindowLog windowLog() const;

    TempDir dir_;
    std::string waylandDisplay_;
    std::vector<std::string> environment_;
    std::unique_ptr<PrivateDbus> bus_;
    std::unique_ptr<ChildProcess> mutter_;
    std::unique_ptr<ChildProcess> window_;
    std::unique_ptr<ChildProcess> portalBackend_;
    std::unique_ptr<ChildProcess> portal_;
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IProxy> userInput_;
    std::string error_;
};

}  // namespace vt::test
