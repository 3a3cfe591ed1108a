#pragma once

#include <cstdint>
#include <optional>

namespace vt {

// Keys named independently of the keyboard layout.
enum class LayoutKey : std::uint8_t {
    f5,
    returnKey,
    escape,
    rightArrow,
    leftArrow,
    p,
    l,
    c,
    w,
    b,
    digit0,
    digit1,
    digit2,
    digit3,
    digit4,
    digit5,
    digit6,
    digit7,
    digit8,
    digit9,
};

// Modifier flags of a key-down event, as the event flag masks of the phone protocol's origin platform.
namespace modifier_flags {
inline constexpr std::uint64_t command = 0x100000;
inline constexpr std::uint64_t option = 0x80000;
inline constexpr std::uint64_t shift = 0x20000;
}  // namespace modifier_flags

// A key code in the injector's own numbering.
using KeyCode = std::uint32_t;

struct KeyEvent {
    KeyCode keyCode = 0;
    bool isDown = true;
    std::uint64_t flags = 0;  // modifier_flags
    friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// Mouse event types and buttons, numbered as the phone protocol's origin platform numbers them.
enum class MouseEventType : int {
    leftMouseDown = 1,
    leftMouseUp = 2,
    rightMouseDown = 3,
    rightMouseUp = 4,
    mouseMoved = 5
};
enum class MouseButton : int { left = 0, right = 1 };

struct PointerPosition {
    double x = 0;
    double y = 0;
    friend bool operator==(const PointerPosition&, const PointerPosition&) = default;
};

struct MouseEvent {
    MouseEventType type = MouseEventType::mouseMoved;
    PointerPosition position;  // origin at the upper left, y downward
    MouseButton button = MouseButton::left;
    std::uint64_t flags = 0;
    friend bool operator==(const MouseEvent&, const MouseEvent&) = default;
};

struct ScreenSize {
    double width = 0;
    double height = 0;
};

// Synthesizes keyboard and mouse input for the application in front. Called on
// the main thread only. When the key codes of the selected layout change, the
// injector posts kKeyboardLayoutDidChangeNotification to the default
// notification centre (from any thread).
class InputInjector {
public:
    virtual ~InputInjector() = default;

    // The code of the key that types `key` with no modifiers in the selected layout; none when no key does.
    virtual std::optional<KeyCode> keyCodeInCurrentLayout(LayoutKey key) = 0;
    // The code of the key at `key`'s place on a US (ANSI) keyboard; used when the layout has no key for it.
    virtual std::optional<KeyCode> keyCodeAtUsPosition(LayoutKey key) = 0;
    // None when no event can be made for that code.
    virtual std::optional<KeyEvent> createKeyEvent(KeyCode keyCode, bool isDown) = 0;
    virtual void postKeyEvent(const KeyEvent& event) = 0;
    // A whole key stroke, its release right after its press; an injector may send
    // both at once. By default the two events one after the other.
    virtual void postKeyPress(const KeyEvent& down, const KeyEvent& up) {
        postKeyEvent(down);
        postKeyEvent(up);
    }
    virtual void postMouseEvent(const MouseEvent& event) = 0;
    // The pointer location in event space: origin at the upper left, y downward,
    // as mouse events take it and as the phone sends its moves.
    virtual PointerPosition pointerLocation() = 0;
    // The main screen's size; none when there is no screen.
    virtual std::optional<ScreenSize> mainScreenSize() = 0;
};

inline constexpr const char* kKeyboardLayoutDidChangeNotification = "KeyboardLayoutDidChange";

}  // namespace vt
