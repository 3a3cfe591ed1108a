#pragma once

#include <cstdint>
#include <span>

#include "presentation/input_injector.h"

namespace vt::platform {

// A key of the presenter strokes as a US (ANSI) PC keyboard has it. The one
// place that knows a key's X symbol and position; both injectors read it.
struct UsKey {
    LayoutKey key;
    unsigned long keysym;  // what the key types without modifiers
    int evdevCode;         // the key it sits on, in Linux input numbering
    // The portal may send the key symbol itself: every layout has these keys
    // (function keys, arrows, Return, Escape). Letters and digits go by their
    // position, since a compositor drops a Latin symbol the layout lacks.
    bool keysymOnPortal;
};

// Every layout-independent key, in the order of LayoutKey.
std::span<const UsKey> usKeys();
const UsKey& usKey(LayoutKey key);

// The keys that stand for the modifier flags here (Command as Control, Option as
// Alt, Shift as Shift), in the order they are pressed. They sit at the same place
// on every layout.
struct ModifierKey {
    std::uint64_t flag;
    unsigned long keysym;
    int evdevCode;
};
std::span<const ModifierKey> modifierKeys();

// X key codes are evdev codes plus this.
inline constexpr int kXKeyCodeOffset = 8;

}  // namespace vt::platform
