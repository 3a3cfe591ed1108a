#include "platform/linux/portal_input_injector.h"

#include <X11/keysym.h>
#include <linux/input-event-codes.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "core/log.h"
#include "platform/linux/remote_desktop_session.h"
#include "platform/linux/xtest_input_injector.h"

namespace vt::platform {

namespace {

// Letters and digits: the evdev code of the key at their US position.
struct KeyPosition {
    LayoutKey key;
    int evdevCode;
};
constexpr KeyPosition kUsPositions[] = {
    {LayoutKey::p, KEY_P},      {LayoutKey::l, KEY_L},      {LayoutKey::c, KEY_C},      {LayoutKey::w, KEY_W},
    {LayoutKey::b, KEY_B},      {LayoutKey::digit0, KEY_0}, {LayoutKey::digit1, KEY_1}, {LayoutKey::digit2, KEY_2},
    {LayoutKey::digit3, KEY_3}, {LayoutKey::digit4, KEY_4}, {LayoutKey::digit5, KEY_5}, {LayoutKey::digit6, KEY_6},
    {LayoutKey::digit7, KEY_7}, {LayoutKey::digit8, KEY_8}, {LayoutKey::digit9, KEY_9},
};

// Modifier flags and their keys, in the order they are pressed. Modifiers sit at
// the same place on every layout, so they go as key codes.
struct ModifierKey {
    std::uint64_t flag;
    KeyCode evdevCode;
};
constexpr ModifierKey kModifierKeys[] = {
    {modifier_flags::command, KEY_LEFTCTRL},
    {modifier_flags::option, KEY_LEFTALT},
    {modifier_flags::shift, KEY_LEFTSHIFT},
};

// The keys sent as key symbols, and their evdev codes, used while a modifier is
// held: mutter types a key symbol at the level it sits on, releasing a held Shift
// to reach Return, so Control+Shift+Return would arrive as Control+Return.
struct KeysymPosition {
    unsigned long keysym;
    KeyCode evdevCode;
};
constexpr KeysymPosition kKeysymPositions[] = {
    {XK_F5, KEY_F5}, {XK_Return, KEY_ENTER}, {XK_Escape, KEY_ESC}, {XK_Right, KEY_RIGHT}, {XK_Left, KEY_LEFT},
};

// X key codes are evdev codes plus this.
constexpr KeyCode kXKeyCodeOffset = 8;

// Within half a pixel, a position is the one the pointer is at.
constexpr double kSamePositionTolerance = 0.5;

}  // namespace

PortalInputInjector::PortalInputInjector(std::shared_ptr<RemoteDesktopSession> session, Options options)
    : session_(std::move(session)), options_(std::move(options)) {}

std::optional<KeyCode> PortalInputInjector::keyCodeInCurrentLayout(LayoutKey key) {
    for (const auto& p : kUsPositions) {
        if (p.key == key) return static_cast<KeyCode>(p.evdevCode);
    }
    const auto keysym = XTestInputInjector::keysymFor(key);
    if (keysym == 0) return std::nullopt;
    return kKeysymFlag | static_cast<KeyCode>(keysym);
}

std::optional<KeyCode> PortalInputInjector::keyCodeForVirtualKey(std::uint16_t virtualKeyCode) {
    const auto xKeyCode = XTestInputInjector::usKeyCodeForVirtualKey(virtualKeyCode);
    if (!xKeyCode || *xKeyCode < kXKeyCodeOffset) return std::nullopt;
    return *xKeyCode - kXKeyCodeOffset;
}

std::optional<KeyEvent> PortalInputInjector::createKeyEvent(KeyCode keyCode, bool isDown) {
    // The strokes are built before a session exists; they are good for any later one.
    if (keyCode == 0 || keyCode == kKeysymFlag) return std::nullopt;
    return KeyEvent{keyCode, isDown, 0};
}

bool PortalInputInjector::ready(const char* what) {
    if (session_->isStarted()) {
        dropLogged_ = false;
        return true;
    }
    // The first drop of a run says so at warning level; the rest would only repeat it.
    LogChannel::general().log(
        dropLogged_ ? AppLogLevel::debug : AppLogLevel::warning,
        std::string("PortalInputInjector: Dropped a ") + what + " event; the desktop has not started an input session");
    dropLogged_ = true;
    session_->startOnDemand();
    return false;
}

void PortalInputInjector::sendKey(KeyCode code, bool pressed) {
    if (code & kKeysymFlag) {
        session_->notifyKeyboardKeysym(static_cast<int>(code & ~kKeysymFlag), pressed);
    } else {
        session_->notifyKeyboardKeycode(static_cast<int>(code), pressed);
    }
}

void PortalInputInjector::postKeyEvent(const KeyEvent& event) {
    if (event.isDown) {
        if (!ready("key")) return;
        Pressed pressed{event.keyCode, {}};
        for (const auto& m : kModifierKeys) {
            if (event.flags & m.flag) pressed.modifiers.push_back(m.evdevCode);
        }
        if (!pressed.modifiers.empty() && (event.keyCode & kKeysymFlag)) {
            for (const auto& k : kKeysymPositions) {
                if ((event.keyCode & ~kKeysymFlag) == k.keysym) pressed.sent = k.evdevCode;
            }
        }
        for (KeyCode code : pressed.modifiers) sendKey(code, true);
        sendKey(pressed.sent, true);
        pressed_[event.keyCode] = std::move(pressed);
        return;
    }
    // Only a key that went down comes up: a release the desktop never saw pressed is left out.
    const auto held = pressed_.find(event.keyCode);
    if (held == pressed_.end()) return;
    const Pressed pressed = std::move(held->second);
    pressed_.erase(held);
    if (!session_->isStarted()) return;  // the session that saw it go down is gone
    sendKey(pressed.sent, false);
    for (auto it = pressed.modifiers.rbegin(); it != pressed.modifiers.rend(); ++it) sendKey(*it, false);
}

void PortalInputInjector::moveTo(PointerPosition target) {
    if (const auto screen = mainScreenSize()) {
        target.x = std::clamp(target.x, 0.0, std::max(0.0, screen->width - 1));
        target.y = std::clamp(target.y, 0.0, std::max(0.0, screen->height - 1));
    }
    const auto now = options_.now();
    const bool newGesture = !lastPointerEvent_ || now - *lastPointerEvent_ >= kGestureGap ||
                            homedInStart_ != session_->startCount() || !tracked_;
    if (newGesture) {
        session_->notifyPointerMotion(-kHomeDistance, -kHomeDistance);
        tracked_ = PointerPosition{0, 0};
        homedInStart_ = session_->startCount();
    }
    const double dx = target.x - tracked_->x;
    const double dy = target.y - tracked_->y;
    if (dx != 0 || dy != 0) session_->notifyPointerMotion(dx, dy);
    tracked_ = target;
    lastPointerEvent_ = now;
}

void PortalInputInjector::postMouseEvent(const MouseEvent& event) {
    if (!ready("mouse")) return;
    switch (event.type) {
        case MouseEventType::mouseMoved: moveTo(event.position); break;
        case MouseEventType::leftMouseDown:
        case MouseEventType::rightMouseDown:
        case MouseEventType::leftMouseUp:
        case MouseEventType::rightMouseUp: {
            // A click goes where the pointer is; only a click elsewhere moves it first.
            const auto here = tracked_.value_or(event.position);
            if (std::abs(here.x - event.position.x) > kSamePositionTolerance ||
                std::abs(here.y - event.position.y) > kSamePositionTolerance) {
                moveTo(event.position);
            }
            const bool down =
                event.type == MouseEventType::leftMouseDown || event.type == MouseEventType::rightMouseDown;
            session_->notifyPointerButton(event.button == MouseButton::right ? BTN_RIGHT : BTN_LEFT, down);
            break;
        }
    }
}

PointerPosition PortalInputInjector::pointerLocation() {
    const auto screen = mainScreenSize();
    const double height = screen ? screen->height : 0;
    // Before any move, the pointer is taken to be in the middle of the screen.
    if (!tracked_) {
        if (!screen) return {};
        tracked_ = PointerPosition{std::floor(screen->width / 2), std::floor(screen->height / 2)};
    }
    return {tracked_->x, height - tracked_->y};
}

std::optional<ScreenSize> PortalInputInjector::mainScreenSize() {
    if (!options_.screenSize) return std::nullopt;
    return options_.screenSize();
}

}  // namespace vt::platform
