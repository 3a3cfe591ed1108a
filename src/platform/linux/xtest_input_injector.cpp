#include "platform/linux/xtest_input_injector.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

#include "core/log.h"
#include "core/notification_center.h"

namespace vt::platform {

struct XTestInputInjector::Connection {
    Display* display = nullptr;
    ~Connection() {
        if (display) XCloseDisplay(display);
    }
};

namespace {

// X event coordinates are 16-bit.
constexpr double kMaxCoordinate = 32767;

// Key codes of a standard PC keyboard: evdev code + 8. Used when the current
// layout has no key that types the wanted symbol unshifted.
struct VirtualKeyPosition {
    std::uint16_t virtualKeyCode;
    KeyCode xKeyCode;
};
constexpr VirtualKeyPosition kUsPositions[] = {
    {0x60, 71},   // F5
    {0x24, 36},   // Return
    {0x35, 9},    // Escape
    {0x7C, 114},  // Right Arrow
    {0x7B, 113},  // Left Arrow
    {0x23, 33},   // P
    {0x25, 46},   // L
    {0x08, 54},   // C
    {0x0D, 25},   // W
    {0x0B, 56},   // B
    {0x1D, 19},   // 0
    {0x12, 10},   // 1
    {0x13, 11},   // 2
    {0x14, 12},   // 3
    {0x15, 13},   // 4
    {0x17, 14},   // 5
    {0x16, 15},   // 6
    {0x1A, 16},   // 7
    {0x1C, 17},   // 8
    {0x19, 18},   // 9
};

// Modifier flags and the keys that stand for them here, in the order they are pressed.
struct ModifierKey {
    std::uint64_t flag;
    KeySym keysym;
    KeyCode fallback;  // standard PC position
};
constexpr ModifierKey kModifierKeys[] = {
    {modifier_flags::command, XK_Control_L, 37},
    {modifier_flags::option, XK_Alt_L, 64},
    {modifier_flags::shift, XK_Shift_L, 50},
};

Display* openDisplay(const std::string& name) { return XOpenDisplay(name.empty() ? nullptr : name.c_str()); }

// The key that types `keysym` without modifiers in the active group, or 0.
::KeyCode unshiftedKeyCode(Display* display, KeySym keysym) {
    const ::KeyCode code = XKeysymToKeycode(display, keysym);
    if (code == 0) return 0;
    XkbStateRec state{};
    const unsigned group = XkbGetState(display, XkbUseCoreKbd, &state) == Success ? state.group : 0;
    return XkbKeycodeToKeysym(display, code, static_cast<int>(group), 0) == keysym ? code : 0;
}

constexpr LayoutKey kAllLayoutKeys[] = {
    LayoutKey::f5, LayoutKey::returnKey, LayoutKey::escape, LayoutKey::rightArrow, LayoutKey::leftArrow,
    LayoutKey::p, LayoutKey::l, LayoutKey::c, LayoutKey::w, LayoutKey::b,
    LayoutKey::digit0, LayoutKey::digit1, LayoutKey::digit2, LayoutKey::digit3, LayoutKey::digit4,
    LayoutKey::digit5, LayoutKey::digit6, LayoutKey::digit7, LayoutKey::digit8, LayoutKey::digit9,
};

bool hasXTest(Display* display) {
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    return XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor);
}

}  // namespace

unsigned long XTestInputInjector::keysymFor(LayoutKey key) {
    switch (key) {
        case LayoutKey::f5: return XK_F5;
        case LayoutKey::returnKey: return XK_Return;
        case LayoutKey::escape: return XK_Escape;
        case LayoutKey::rightArrow: return XK_Right;
        case LayoutKey::leftArrow: return XK_Left;
        case LayoutKey::p: return XK_p;
        case LayoutKey::l: return XK_l;
        case LayoutKey::c: return XK_c;
        case LayoutKey::w: return XK_w;
        case LayoutKey::b: return XK_b;
        case LayoutKey::digit0: return XK_0;
        case LayoutKey::digit1: return XK_1;
        case LayoutKey::digit2: return XK_2;
        case LayoutKey::digit3: return XK_3;
        case LayoutKey::digit4: return XK_4;
        case LayoutKey::digit5: return XK_5;
        case LayoutKey::digit6: return XK_6;
        case LayoutKey::digit7: return XK_7;
        case LayoutKey::digit8: return XK_8;
        case LayoutKey::digit9: return XK_9;
    }
    return NoSymbol;
}

std::optional<KeyCode> XTestInputInjector::usKeyCodeForVirtualKey(std::uint16_t virtualKeyCode) {
    for (const auto& p : kUsPositions) {
        if (p.virtualKeyCode == virtualKeyCode) return p.xKeyCode;
    }
    return std::nullopt;
}

bool XTestInputInjector::isAvailable(const std::string& displayName) {
    Display* display = openDisplay(displayName);
    if (!display) return false;
    const bool available = hasXTest(display);
    XCloseDisplay(display);
    return available;
}

std::shared_ptr<XTestInputInjector> XTestInputInjector::open(const std::string& displayName) {
    auto connection = std::make_unique<Connection>();
    connection->display = openDisplay(displayName);
    if (!connection->display) return nullptr;
    if (!hasXTest(connection->display)) {
        LogChannel::general().log(AppLogLevel::error, "XTestInputInjector: The display offers no XTEST extension");
        return nullptr;
    }
    std::shared_ptr<XTestInputInjector> injector(new XTestInputInjector(std::move(connection)));
    injector->watchLayout(displayName);
    return injector;
}

XTestInputInjector::XTestInputInjector(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}

XTestInputInjector::~XTestInputInjector() {
    if (watcher_.joinable()) {
        const char stop = 1;
        [[maybe_unused]] auto written = ::write(stopPipe_[1], &stop, 1);
        watcher_.join();
    }
    for (int fd : stopPipe_) {
        if (fd >= 0) ::close(fd);
    }
}

void XTestInputInjector::watchLayout(const std::string& displayName) {
    Display* display = openDisplay(displayName);
    if (!display) return;
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0) {
        XCloseDisplay(display);
        return;
    }
    int opcode = 0, eventBase = 0, errorBase = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    const bool hasXkb = XkbQueryExtension(display, &opcode, &eventBase, &errorBase, &major, &minor);
    if (hasXkb) {
        XkbSelectEvents(display, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                        XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
        // Switching between the layouts of a configuration changes the group.
        XkbSelectEventDetails(display, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask, XkbGroupStateMask);
    }
    // Round trip: the selection is in force before open() returns, so no change made after it is missed.
    XSync(display, False);
    const int stopFd = stopPipe_[0];
    // The server also reports a keymap change each time input switches between
    // devices (the XTEST device and the real keyboard); only a change in the keys
    // we type is worth a rebuild.
    auto fingerprint = [display] {
        std::vector<::KeyCode> codes;
        for (LayoutKey key : kAllLayoutKeys) codes.push_back(unshiftedKeyCode(display, keysymFor(key)));
        return codes;
    };
    // Taken here, not on the thread: a change made before the thread runs must still count as one.
    std::vector<::KeyCode> initial = fingerprint();
    watcher_ = std::thread([display, stopFd, hasXkb, eventBase, fingerprint, last = std::move(initial)]() mutable {
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {stopFd, POLLIN, 0}};
        bool running = true;
        while (running) {
            bool changed = false;
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == MappingNotify) {
                    XRefreshKeyboardMapping(&event.xmapping);
                    changed = true;
                } else if (hasXkb && event.type == eventBase) {
                    changed = true;
                }
            }
            if (changed) {
                auto now = fingerprint();
                if (now != last) {
                    last = std::move(now);
                    NotificationCenter::defaultCenter().post(kKeyboardLayoutDidChangeNotification);
                }
            }
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
            if (fds[1].revents != 0) running = false;
            if (fds[0].revents & (POLLERR | POLLHUP)) running = false;
        }
        XCloseDisplay(display);
    });
}

void XTestInputInjector::processPendingEvents() {
    // Xlib keeps its own copy of the key mapping; refresh it when the server says it changed.
    Display* display = connection_->display;
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
    }
}

std::optional<KeyCode> XTestInputInjector::keyCodeInCurrentLayout(LayoutKey key) {
    processPendingEvents();
    Display* display = connection_->display;
    // Only a key that types the symbol without modifiers in the active group counts.
    const ::KeyCode code = unshiftedKeyCode(display, keysymFor(key));
    if (code == 0) return std::nullopt;
    return code;
}

std::optional<KeyCode> XTestInputInjector::keyCodeForVirtualKey(std::uint16_t virtualKeyCode) {
    return usKeyCodeForVirtualKey(virtualKeyCode);
}

std::optional<KeyEvent> XTestInputInjector::createKeyEvent(KeyCode keyCode, bool isDown) {
    int minKeyCode = 0, maxKeyCode = 0;
    XDisplayKeycodes(connection_->display, &minKeyCode, &maxKeyCode);
    if (keyCode < static_cast<KeyCode>(minKeyCode) || keyCode > static_cast<KeyCode>(maxKeyCode)) return std::nullopt;
    return KeyEvent{keyCode, isDown, 0};
}

void XTestInputInjector::postKeyEvent(const KeyEvent& event) {
    processPendingEvents();
    Display* display = connection_->display;
    if (event.isDown) {
        std::vector<KeyCode> modifiers;
        for (const auto& m : kModifierKeys) {
            if ((event.flags & m.flag) == 0) continue;
            ::KeyCode code = XKeysymToKeycode(display, m.keysym);
            modifiers.push_back(code != 0 ? code : m.fallback);
        }
        for (KeyCode code : modifiers) XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, event.keyCode, True, CurrentTime);
        heldModifiers_[event.keyCode] = std::move(modifiers);
    } else {
        XTestFakeKeyEvent(display, event.keyCode, False, CurrentTime);
        auto held = heldModifiers_.find(event.keyCode);
        if (held != heldModifiers_.end()) {
            for (auto it = held->second.rbegin(); it != held->second.rend(); ++it) {
                XTestFakeKeyEvent(display, *it, False, CurrentTime);
            }
            heldModifiers_.erase(held);
        }
    }
    // Wait until the server has taken the events, so that a later wait really separates them.
    XSync(display, False);
}

void XTestInputInjector::postMouseEvent(const MouseEvent& event) {
    Display* display = connection_->display;
    const int x = static_cast<int>(std::lround(std::clamp(event.position.x, -kMaxCoordinate, kMaxCoordinate)));
    const int y = static_cast<int>(std::lround(std::clamp(event.position.y, -kMaxCoordinate, kMaxCoordinate)));
    const int screen = DefaultScreen(display);
    switch (event.type) {
        case MouseEventType::mouseMoved:
            XTestFakeMotionEvent(display, screen, x, y, CurrentTime);
            lastMove_ = PostedMove{event.position, x, y};
            break;
        case MouseEventType::leftMouseDown:
        case MouseEventType::rightMouseDown:
            // A button event goes where the pointer is; put it at the event's position first.
            XTestFakeMotionEvent(display, screen, x, y, CurrentTime);
            XTestFakeButtonEvent(display, event.button == MouseButton::right ? Button3 : Button1, True, CurrentTime);
            break;
        case MouseEventType::leftMouseUp:
        case MouseEventType::rightMouseUp:
            XTestFakeButtonEvent(display, event.button == MouseButton::right ? Button3 : Button1, False, CurrentTime);
            break;
    }
    XSync(display, False);
}

PointerPosition XTestInputInjector::pointerLocation() {
    Display* display = connection_->display;
    Window root = DefaultRootWindow(display), rootReturn = 0, childReturn = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    XQueryPointer(display, root, &rootReturn, &childReturn, &rootX, &rootY, &winX, &winY, &mask);
    const double height = DisplayHeight(display, DefaultScreen(display));
    if (lastMove_ && lastMove_->x == rootX && lastMove_->y == rootY) {
        return {lastMove_->exact.x, height - lastMove_->exact.y};  // nothing else moved it since
    }
    return {static_cast<double>(rootX), height - rootY};
}

std::optional<ScreenSize> XTestInputInjector::mainScreenSize() {
    Display* display = connection_->display;
    const int screen = DefaultScreen(display);
    return ScreenSize{static_cast<double>(DisplayWidth(display, screen)),
                      static_cast<double>(DisplayHeight(display, screen))};
}

}  // namespace vt::platform
