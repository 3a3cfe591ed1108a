#include "support/headless_gnome.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <regex>
#include <sstream>
#include <thread>

#include <linux/input-event-codes.h>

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
// mutter's debug topics that tell which window has the keyboard (focus), each window's
// title (stack), when it comes on the screen (placement) and where it is (geometry).
const char* const kMutterDebugTopics = "MUTTER_DEBUG=focus,stack,geometry,placement";
// How long a person takes between two keys in a dialog. The dialog drops keys that
// come while it is still settling after it took the keyboard.
constexpr std::chrono::seconds kUserPause{1};
// Between two looks at mutter's log, which grows with every window change.
constexpr std::chrono::milliseconds kLogPollPause{50};
// Far enough to reach the top-left corner from anywhere on the screen.
constexpr double kToCorner = -100000;
// Kept between a click's point and the edge of any window (borders resize, shadows
// belong to their window).
constexpr int kWindowInset = 24;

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
        [&] {
            auto environment = environment_;
            environment.push_back(kMutterDebugTopics);
            return environment;
        }(),
        dir_ / "mutter.log");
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

bool HeadlessGnome::clickAt(int x, int y) {
    const auto button = [&](bool pressed) {
        return notifyUserInput(userInput_.get(), "NotifyPointerButton", std::int32_t{BTN_LEFT}, pressed);
    };
    // mutter gives a window the pointer a moment after it came in: a hand rests before it clicks.
    if (!movePointer(kToCorner, kToCorner) || !movePointer(x, y)) return false;
    std::this_thread::sleep_for(kUserPause);
    return button(true) && button(false);
}

std::string HeadlessGnome::waylandSocket() const { return (dir_ / "runtime" / waylandDisplay_).string(); }

// What mutter's debug log says of the windows: each one's title, the latest place of
// each that is on the screen, and the one that got the keyboard last. Windows are "W<n>" there; the stack lines
// name them by a stamp whose low half is that n, with the title's first ten characters.
struct HeadlessGnome::WindowLog {
    std::map<unsigned long, std::string> titles;
    std::map<unsigned long, WindowRect> rects;
    std::optional<unsigned long> focused;

    std::optional<unsigned long> find(const std::string& titlePrefix) const {
        for (const auto& [window, title] : titles)
            if (title.starts_with(titlePrefix)) return window;
        return std::nullopt;
    }
};

HeadlessGnome::WindowLog HeadlessGnome::windowLog() const {
    static const std::regex stack(R"(STACK: +0x([0-9a-f]+) \((.*)\)$)");
    static const std::regex focus(R"(FOCUS: \* Focus --> (W(\d+)|NULL))");
    static const std::regex constraining(R"(GEOMETRY: Constraining W(\d+) )");
    static const std::regex unmanaged(R"(nmanaging (window )?W(\d+))");
    static const std::regex placing(R"(PLACEMENT: Placing window W(\d+))");
    static const std::regex placed(
        R"(GEOMETRY: info->current is (-?\d+),(-?\d+) \+(\d+),(\d+) after constrain_titlebar_visible)");
    WindowLog log;
    std::optional<unsigned long> constrained;
    std::set<unsigned long> shown;
    std::istringstream text(readFile(dir_ / "mutter.log"));
    std::smatch m;
    for (std::string line; std::getline(text, line);) {
        // The regular expressions are slow, and most lines are of none of these kinds.
        if (line.find("STACK:     0x") == std::string::npos && line.find("Focus -->") == std::string::npos &&
            line.find("GEOMETRY: Constraining W") == std::string::npos &&
            line.find("info->current") == std::string::npos && line.find("nmanaging") == std::string::npos &&
            line.find("Placing window W") == std::string::npos)
            continue;
        if (std::regex_search(line, m, stack)) {
            log.titles[std::stoul(m[1], nullptr, 16) & 0xffffffffUL] = m[2];
        } else if (std::regex_search(line, m, focus)) {
            log.focused = m[2].matched ? std::optional(std::stoul(m[2])) : std::nullopt;
        } else if (std::regex_search(line, m, constraining)) {
            constrained = std::stoul(m[1]);
        } else if (std::regex_search(line, m, unmanaged)) {
            // A window that is gone covers nothing.
            shown.erase(std::stoul(m[2]));
        } else if (std::regex_search(line, m, placing)) {
            shown.insert(std::stoul(m[1]));
        } else if (constrained && std::regex_search(line, m, placed)) {
            log.rects[*constrained] = {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
        }
    }
    // A window has a size before it is on the screen, and keeps it after it is gone.
    std::erase_if(log.rects, [&](const auto& entry) { return !shown.contains(entry.first); });
    return log;
}

std::optional<std::string> HeadlessGnome::focusedWindow() const {
    const auto log = windowLog();
    if (!log.focused) return std::nullopt;
    const auto title = log.titles.find(*log.focused);
    return title == log.titles.end() ? std::string() : title->second;
}

bool HeadlessGnome::waitForFocus(const std::string& titlePrefix) const {
    return waitUntil([&] {
        const auto focused = focusedWindow();
        if (focused && focused->starts_with(titlePrefix)) return true;
        std::this_thread::sleep_for(kLogPollPause);
        return false;
    });
}

std::optional<HeadlessGnome::WindowRect> HeadlessGnome::windowRect(const std::string& titlePrefix) const {
    const auto log = windowLog();
    const auto window = log.find(titlePrefix);
    if (!window || !log.rects.contains(*window)) return std::nullopt;
    return log.rects.at(*window);
}

std::vector<HeadlessGnome::WindowRect> HeadlessGnome::windowRects(const std::string& titlePrefix) const {
    const auto log = windowLog();
    std::vector<WindowRect> rects;
    for (const auto& [window, rect] : log.rects) {
        const auto title = log.titles.find(window);
        if (title != log.titles.end() && title->second.starts_with(titlePrefix)) rects.push_back(rect);
    }
    return rects;
}

std::optional<std::pair<int, int>> HeadlessGnome::uncoveredPointOf(const std::string& titlePrefix) const {
    const auto log = windowLog();
    const auto window = log.find(titlePrefix);
    if (!window || !log.rects.contains(*window)) return std::nullopt;
    const WindowRect& rect = log.rects.at(*window);
    // Borders and shadows of the other windows reach beyond the rectangles mutter logs.
    const auto covered = [&](int x, int y) {
        for (const auto& [other, r] : log.rects) {
            const WindowRect around{r.x - kWindowInset, r.y - kWindowInset, r.width + 2 * kWindowInset,
                                    r.height + 2 * kWindowInset};
            if (other != *window && around.contains(x, y)) return true;
        }
        return false;
    };
    // The free point nearest the window's middle.
    std::optional<std::pair<int, int>> best;
    long bestDistance = 0;
    const int midX = rect.x + rect.width / 2;
    const int midY = rect.y + rect.height / 2;
    for (int y = rect.y + kWindowInset; y < rect.y + rect.height - kWindowInset; y += 4) {
        for (int x = rect.x + kWindowInset; x < rect.x + rect.width - kWindowInset; x += 4) {
            const long distance = long(x - midX) * (x - midX) + long(y - midY) * (y - midY);
            if (covered(x, y) || (best && distance >= bestDistance)) continue;
            best = std::pair{x, y};
            bestDistance = distance;
        }
    }
    return best;
}

bool HeadlessGnome::waitForRemoteDesktopDialog() const { return waitForFocus(kRemoteDesktopDialog); }

bool HeadlessGnome::shareInRemoteDesktopDialog() {
    if (!waitForRemoteDesktopDialog()) return false;
    // Tab to "Allow remote interaction", Space to turn it on, then Alt+S for Share.
    std::this_thread::sleep_for(kUserPause * 2);
    if (!tapKeysym(XK_Tab)) return false;
    std::this_thread::sleep_for(kUserPause);
    if (!tapKeysym(XK_space)) return false;
    std::this_thread::sleep_for(kUserPause);
    return typeKeysym(XK_Alt_L, true) && tapKeysym(XK_s) && typeKeysym(XK_Alt_L, false);
}

bool HeadlessGnome::cancelRemoteDesktopDialog() {
    if (!waitForRemoteDesktopDialog()) return false;
    std::this_thread::sleep_for(kUserPause * 2);
    return tapKeysym(XK_Escape);
}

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
    // Of mutter's log only the end: its debug lines would bury everything else.
    std::vector<std::string> mutter;
    std::istringstream text(readFile(dir_ / "mutter.log"));
    for (std::string line; std::getline(text, line);) mutter.push_back(line);
    out += "--- mutter.log (end)\n";
    for (std::size_t i = mutter.size() > 30 ? mutter.size() - 30 : 0; i < mutter.size(); ++i) out += mutter[i] + "\n";
    for (const char* name : {"eventdemo.log", "portal-gnome.log", "portal.log"}) {
        out += std::string("--- ") + name + "\n" + readFile(dir_ / name);
    }
    return out;
}

}  // namespace vt::test
