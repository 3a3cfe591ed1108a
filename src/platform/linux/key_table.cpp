/*
 * Holds the constant tables that translate layout keys and modifier flags into X key symbols and
 * evdev codes. usKey indexes its table with the enum's value, which works because a compile-time
 * check ties the order of the rows to LayoutKey. The spans and references handed out point to
 * static storage and stay valid for the whole run.
 */
#include "platform/linux/key_table.h"

#include <X11/keysym.h>
#include <linux/input-event-codes.h>

#include <cstddef>
#include <iterator>

namespace vt::platform {

namespace {

constexpr UsKey kUsKeys[] = {
    {LayoutKey::f5, XK_F5, KEY_F5, true},
    {LayoutKey::returnKey, XK_Return, KEY_ENTER, true},
    {LayoutKey::escape, XK_Escape, KEY_ESC, true},
    {LayoutKey::rightArrow, XK_Right, KEY_RIGHT, true},
    {LayoutKey::leftArrow, XK_Left, KEY_LEFT, true},
    {LayoutKey::p, XK_p, KEY_P, false},
    {LayoutKey::l, XK_l, KEY_L, false},
    {LayoutKey::c, XK_c, KEY_C, false},
    {LayoutKey::w, XK_w, KEY_W, false},
    {LayoutKey::b, XK_b, KEY_B, false},
    {LayoutKey::digit0, XK_0, KEY_0, false},
    {LayoutKey::digit1, XK_1, KEY_1, false},
    {LayoutKey::digit2, XK_2, KEY_2, false},
    {LayoutKey::digit3, XK_3, KEY_3, false},
    {LayoutKey::digit4, XK_4, KEY_4, false},
    {LayoutKey::digit5, XK_5, KEY_5, false},
    {LayoutKey::digit6, XK_6, KEY_6, false},
    {LayoutKey::digit7, XK_7, KEY_7, false},
    {LayoutKey::digit8, XK_8, KEY_8, false},
    {LayoutKey::digit9, XK_9, KEY_9, false},
};

// Looked up by the key's value: each row must sit at its key's place, and every key must have one.
constexpr bool rowsFollowTheKeys() {
    for (std::size_t i = 0; i < std::size(kUsKeys); ++i) {
        // Swapping the first two rows, for example, would put value 1 at index 0 and stop the
        // build.
        if (static_cast<std::size_t>(kUsKeys[i].key) != i) return false;
    }
    // digit9 must stay the last key: its value 19 plus one matches the 20 rows.
    return static_cast<std::size_t>(LayoutKey::digit9) + 1 == std::size(kUsKeys);
}
static_assert(rowsFollowTheKeys());

constexpr ModifierKey kModifierKeys[] = {
    {modifier_flags::command, XK_Control_L, KEY_LEFTCTRL},
    {modifier_flags::option, XK_Alt_L, KEY_LEFTALT},
    {modifier_flags::shift, XK_Shift_L, KEY_LEFTSHIFT},
};

}  // namespace

std::span<const UsKey> usKeys() { return kUsKeys; }

// The index is not checked, so `key` must be one of the enum's named values.
const UsKey& usKey(LayoutKey key) { return kUsKeys[static_cast<std::size_t>(key)]; }

std::span<const ModifierKey> modifierKeys() { return kModifierKeys; }

}  // namespace vt::platform
