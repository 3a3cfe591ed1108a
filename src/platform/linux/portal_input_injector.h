#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "presentation/input_injector.h"

namespace vt::platform {

class RemoteDesktopSession;

// Synthesizes input on a Wayland desktop through its RemoteDesktop portal.
//
// Letters and digits go as evdev key codes of their US position: the portal
// cannot tell us the layout, and a Latin key symbol missing from the active
// layout would be dropped without a word by the compositor. The other keys
// (function keys, arrows, Return, Escape) go as key symbols, which every layout
// has. Modifiers (Command as Control, Option as Alt, Shift) are pressed before
// the key and released after it, in reverse order.
//
// The portal moves the pointer only relatively, so the injector keeps the
// position itself: at the start of each pointer gesture it moves far to the top
// left, where the compositor stops the pointer in the corner, and from there
// relatively to where it should be.
//
// Without a started session, input is dropped with a log line, and a session is
// asked for when none was asked yet or the last one was closed.
// Called on the main thread only.
class PortalInputInjector final : public InputInjector {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    struct Options {
        // The primary screen's size; none when there is none.
        std::function<std::optional<ScreenSize>()> screenSize;
        Clock now = [] { return std::chrono::steady_clock::now(); };
    };

    // Key codes of this injector: an evdev code, or a key symbol with kKeysymFlag set.
    static constexpr KeyCode kKeysymFlag = 0x8000'0000;
    // A pointer event after this long without one begins a new gesture: the user
    // may have moved the real pointer meanwhile, so the injector homes again.
    static constexpr std::chrono::milliseconds kGestureGap{1000};
    // The homing move: far beyond any desktop's size, so the pointer ends in the
    // top-left corner wherever it was.
    static constexpr double kHomeDistance = 100'000;

    PortalInputInjector(std::shared_ptr<RemoteDesktopSession> session, Options options);

    std::optional<KeyCode> keyCodeInCurrentLayout(LayoutKey key) override;
    std::optional<KeyCode> keyCodeAtUsPosition(LayoutKey key) override;
    std::optional<KeyEvent> createKeyEvent(KeyCode keyCode, bool isDown) override;
    void postKeyEvent(const KeyEvent& event) override;
    void postMouseEvent(const MouseEvent& event) override;
    PointerPosition pointerLocation() override;
    std::optional<ScreenSize> mainScreenSize() override;

private:
    void sendKey(KeyCode code, bool pressed);
    void moveTo(PointerPosition target);
    bool ready(const char* what);

    std::shared_ptr<RemoteDesktopSession> session_;
    Options options_;
    // Event space: origin at the upper left, y downward; none until the first query.
    std::optional<PointerPosition> tracked_;
    std::optional<std::chrono::steady_clock::time_point> lastPointerEvent_;
    // The session start the pointer was last homed in.
    std::uint64_t homedInStart_ = 0;
    // Keys sent down: the code sent for each, and the modifiers pressed for it.
    struct Pressed {
        KeyCode sent = 0;
        std::vector<KeyCode> modifiers;
    };
    std::map<KeyCode, Pressed> pressed_;
    bool dropLogged_ = false;
};

}  // namespace vt::platform
