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
// window in front, whose log of keys, buttons and focus the test reads.
// Everything runs at low priority, in private folders, and stops with the object.
//
// The test's own "user" types through mutter's RemoteDesktop API, the way to
// answer the portal's dialog.
class HeadlessGnome {
public:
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

    // weston-eventdemo's lines ("key key: 106, unicode: 65363, state: pressed, modifiers: 0x0", ...).
    std::vector<std::string> eventLines() const;
    // Waits until a line starting with `prefix` has been written after the first `after` lines;
    // its index, or none.
    std::optional<std::size_t> waitForEventLine(const std::string& prefix, std::size_t after = 0) const;

    // The user's keyboard.
    bool typeKeysym(std::uint32_t keysym, bool pressed);
    bool tapKeysym(std::uint32_t keysym);

    // The processes' own output, for a failure message.
    std::string logs() const;

private:
    bool startUserKeyboard();

    TempDir dir_;
    std::string waylandDisplay_;
    std::vector<std::string> environment_;
    std::unique_ptr<PrivateDbus> bus_;
    std::unique_ptr<ChildProcess> mutter_;
    std::unique_ptr<ChildProcess> window_;
    std::unique_ptr<ChildProcess> portalBackend_;
    std::unique_ptr<ChildProcess> portal_;
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IProxy> keyboard_;
    std::string error_;
};

}  // namespace vt::test
