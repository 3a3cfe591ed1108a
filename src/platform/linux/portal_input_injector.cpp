#include "platform/linux/portal_input_injector.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "core/log.h"
#include "platform/linux/key_table.h"
#include "platform/linux/remote_desktop_session.h"

namespace vt::platform {

namespace {

// Within half a pixel, a position is the one the pointer is at.
constexpr double kSamePositionTolerance = 0.5;

}  // namespace

PortalInputInjector::PortalInputInjector(std::shared_ptr<RemoteDesktopSession> session, Options options)
    : session_(std::move(session)), options_(std::move(options)) {}

std::optional<KeyCode> PortalInputInjector::keyCodeInCurrentLayout(LayoutKey key) {
    const UsKey& us = usKey(key);
    if (us.keysymOnPortal) return kKeysymFlag | static_cast<KeyCode>(us.keysym);
    return static_cast<KeyCode>(us.evdevCode);
}

std::optional<KeyCode> PortalInputInjector::keyCodeAtUsPosition(LayoutKey key) {
    return static_cast<KeyCode>(usKey(key).evdevCode);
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
        // Modifiers sit at the same place on every layout, so they go as key codes.
        for (const ModifierKey& m : modifierKeys()) {
            if (event.flags & m.flag) pressed.modifiers.push_back(static_cast<KeyCode>(m.evdevCode));
        }
        // While a modifier is held, a key symbol goes as its key code: mutter types a
        // key symbol at the level it sits on, releasing a held Shift to reach Return,
        // so Control+Shift+Return would arrive as Control+Return.
        if (!pressed.modifiers.empty() && (event.keyCode & kKeysymFlag)) {
            for (const UsKey& k : usKeys()) {
                if (k.keysymOnPortal && (event.keyCode & ~kKeysymFlag) == k.keysym) {
                    pressed.sent = static_cast<KeyCode>(k.evdevCode);
                }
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
    // Before any move, the pointer is taken to be in the middle of the screen.
    if (!tracked_) {
        const auto screen = mainScreenSize();
        if (!screen) return {};
        tracked_ = PointerPosition{std::floor(screen->width / 2), std::floor(screen->height / 2)};
    }
    return *tracked_;
}

std::optional<ScreenSize> PortalInputInjector::mainScreenSize() {
    if (!options_.screenSize) return std::nullopt;
    return options_.screenSize();
}

}  // namespace vt::platform
