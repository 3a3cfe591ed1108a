#include "support/headless_gnome.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <X11/keysym.h>
#include <sdbus-c++/sdbus-c++.h>

#include "support/wait.h"

namespace vt::test {

namespace {

const char* const kPrograms[] = {"mutter", "weston-eventdemo", "dbus-daemon", "stdbuf", "nice"};
const char* const kPortal = "/usr/libexec/xdg-desktop-portal";
const char* const kPortalBackend = "/usr/libexec/xdg-desktop-portal-gnome";
const std::string kMutterRemoteDesktop = "org.gnome.Mutter.RemoteDesktop";
const std::string kMutterSession = "org.gnome.Mutter.RemoteDesktop.Session";
// The machine is shared: the desktop runs below normal priority.
const char* const kNiceness = "10";
// The window's log line when it has the keyboard ("focus lost" when it loses it).
const char* const kFocusLine = "focus x:";

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

template <typename A, typename B>
bool notifyUserInput(sdbus::IProxy* session, const char* method, A a, B b) {
    if (!session) return false;
    try {
        session->callMethod(method).onInterface(kMutterSession).withArguments(a, b);
        return true;
    } catch (const sdbus::Error&) {
        return false;
    }
}

}  // namespace

std::optional<std::string> HeadlessGnome::missingProgram() {
    for (const char* program : kPrograms) {
        if (!isProgramInPath(program)) return program;
    }
    for (const char* program : {kPortal, kPortalBackend}) {
        if (::access(program, X_OK) != 0) return program;
    }
    return std::nullopt;
}

HeadlessGnome::HeadlessGnome(int width, int height) : waylandDisplay_("vt-wayland") {
    const auto runtime = dir_ / "runtime";
    const auto home = dir_ / "home";
    std::filesystem::create_directories(runtime);
    std::filesystem::create_directories(home);
    ::chmod(runtime.c_str(), 0700);
    const char* path = std::getenv("PATH");
    environment_ = {
        "PATH=" + std::string(path ? path : "/usr/bin:/bin"),
        "HOME=" + home.string(),
        "XDG_RUNTIME_DIR=" + runtime.string(),
        "XDG_CONFIG_HOME=" + (home / ".config").string(),
        "XDG_DATA_HOME=" + (home / ".local/share").string(),
        "XDG_CACHE_HOME=" + (home / ".cache").string(),
        "XDG_SESSION_TYPE=wayland",
        "XDG_CURRENT_DESKTOP=GNOME",
        "WAYLAND_DISPLAY=" + waylandDisplay_,
        "GDK_BACKEND=wayland",
        "GSETTINGS_BACKEND=memory",
        "NO_AT_BRIDGE=1",
        "LANG=C.UTF-8",
    };
    bus_ = std::make_unique<PrivateDbus>(PrivateDbus::Options{true, environment_});
    environment_.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_->address());

    auto niced = [](std::vector<std::string> command) {
        command.insert(command.begin(), {"nice", "-n", kNiceness});
        return command;
    };
    try {
        connection_ = sdbus::createSessionBusConnectionWithAddress(bus_->address());
    } catch (const sdbus::Error& e) {
        error_ = "cannot reach the private bus: " + e.getMessage();
        return;
    }
    auto bus = sdbus::createProxy(*connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    auto hasOwner = [&](const std::string& name) {
        bool owned = false;
        bus->callMethod("NameHasOwner").onInterface("org.freedesktop.DBus").withArguments(name).storeResultsTo(owned);
        return owned;
    };

    mutter_ = std::make_unique<ChildProcess>(
        niced({"mutter", "--headless", "--wayland", "--no-x11", "--virtual-monitor",
               std::to_string(width) + "x" + std::to_string(height), "--wayland-display=" + waylandDisplay_}),
        environment_, dir_ / "mutter.log");
    // Its D-Bus services come up once the display is ready for clients.
    if (!waitUntil([&] { return hasOwner(kMutterRemoteDesktop); })) {
        error_ = "mutter did not come up";
        return;
    }
    // A headless seat has no keyboard until a virtual one exists: the user's comes first,
    // so that the window gets the keyboard when it maps.
    if (!startUserInput() || !tapKeysym(XK_Shift_L)) return;
    // mutter places the window near the top-left corner; this large, it covers the
    // middle of the screen wherever it goes, so a pointer sent there lands in it.
    window_ = std::make_unique<ChildProcess>(
        niced({"stdbuf", "-oL", "weston-eventdemo", "--title=eventdemo", "--width=" + std::to_string(width * 7 / 8),
               "--height=" + std::to_string(height * 4 / 5), "--log-key", "--log-button", "--log-motion",
               "--log-focus"}),
        environment_, dir_ / "eventdemo.log");
    if (!waitForEventLine(kFocusLine)) {
        error_ = "weston-eventdemo did not get the keyboard";
        return;
    }
    portalBackend_ = std::make_unique<ChildProcess>(niced({kPortalBackend}), environment_, dir_ / "portal-gnome.log");
    if (!waitUntil([&] { return hasOwner("org.freedesktop.impl.portal.desktop.gnome"); })) {
        error_ = "xdg-desktop-portal-gnome did not come up";
        return;
    }
    portal_ = std::make_unique<ChildProcess>(niced({kPortal}), environment_, dir_ / "portal.log");
    if (!waitUntil([&] { return hasOwner("org.freedesktop.portal.Desktop"); })) {
        error_ = "xdg-desktop-portal did not come up";
        return;
    }
}

HeadlessGnome::~HeadlessGnome() {
    userInput_.reset();
    connection_.reset();
    // The portal first, the compositor last; the bus goes with its members.
    portal_.reset();
    portalBackend_.reset();
    window_.reset();
    mutter_.reset();
    bus_.reset();
}

bool HeadlessGnome::startUserInput() {
    try {
        auto remoteDesktop = sdbus::createProxy(*connection_, kMutterRemoteDesktop, "/org/gnome/Mutter/RemoteDesktop");
        sdbus::ObjectPath session;
        remoteDesktop->callMethod("CreateSession").onInterface(kMutterRemoteDesktop).storeResultsTo(session);
        userInput_ = sdbus::createProxy(*connection_, kMutterRemoteDesktop, session);
        userInput_->callMethod("Start").onInterface(kMutterSession);
        return true;
    } catch (const sdbus::Error& e) {
        error_ = "mutter's RemoteDesktop session failed: " + e.getMessage();
        return false;
    }
}

bool HeadlessGnome::typeKeysym(std::uint32_t keysym, bool pressed) {
    return notifyUserInput(userInput_.get(), "NotifyKeyboardKeysym", keysym, pressed);
}

bool HeadlessGnome::movePointer(double dx, double dy) {
    return notifyUserInput(userInput_.get(), "NotifyPointerMotionRelative", dx, dy);
}

bool HeadlessGnome::tapKeysym(std::uint32_t keysym) { return typeKeysym(keysym, true) && typeKeysym(keysym, false); }

std::vector<std::string> HeadlessGnome::eventLines() const {
    std::vector<std::string> lines;
    std::istringstream text(readFile(dir_ / "eventdemo.log"));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

std::optional<std::size_t> HeadlessGnome::waitForEventLine(const std::string& prefix, std::size_t after) const {
    std::optional<std::size_t> found;
    waitUntil([&] {
        const auto lines = eventLines();
        for (std::size_t i = after; i < lines.size(); ++i) {
            if (lines[i].starts_with(prefix)) {
                found = i;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::string HeadlessGnome::logs() const {
    std::string out;
    for (const char* name : {"mutter.log", "eventdemo.log", "portal-gnome.log", "portal.log"}) {
        out += std::string("--- ") + name + "\n" + readFile(dir_ / name);
    }
    return out;
}

}  // namespace vt::test
