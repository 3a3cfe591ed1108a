#pragma once

#include "presentation/input_injector.h"

namespace vt::test {

// Every key of the presenter strokes as the injectors sent it before the keys
// had one table: taken from the XTest injector under Xvfb's US layout and from
// the portal injector against the stand-in portal, so that a slip in the shared
// table shows in both.
struct ExpectedKey {
    LayoutKey key;
    unsigned long keysym;  // what XTest looks for in the layout
    unsigned xKeyCode;     // XTest's key at the US position
    int evdevCode;         // the portal's key at the US position, also sent for a keysym while a modifier is held
    bool portalSendsKeysym;
};

inline constexpr ExpectedKey kExpectedKeys[] = {
    {LayoutKey::f5, 0xFFC2, 71, 63, true},            // F5
    {LayoutKey::returnKey, 0xFF0D, 36, 28, true},     // Return
    {LayoutKey::escape, 0xFF1B, 9, 1, true},          // Escape
    {LayoutKey::rightArrow, 0xFF53, 114, 106, true},  // Right
    {LayoutKey::leftArrow, 0xFF51, 113, 105, true},   // Left
    {LayoutKey::p, 0x70, 33, 25, false},              // p
    {LayoutKey::l, 0x6C, 46, 38, false},              // l
    {LayoutKey::c, 0x63, 54, 46, false},              // c
    {LayoutKey::w, 0x77, 25, 17, false},              // w
    {LayoutKey::b, 0x62, 56, 48, false},              // b
    {LayoutKey::digit0, 0x30, 19, 11, false},         // 0
    {LayoutKey::digit1, 0x31, 10, 2, false},          // 1
    {LayoutKey::digit2, 0x32, 11, 3, false},          // 2
    {LayoutKey::digit3, 0x33, 12, 4, false},          // 3
    {LayoutKey::digit4, 0x34, 13, 5, false},          // 4
    {LayoutKey::digit5, 0x35, 14, 6, false},          // 5
    {LayoutKey::digit6, 0x36, 15, 7, false},          // 6
    {LayoutKey::digit7, 0x37, 16, 8, false},          // 7
    {LayoutKey::digit8, 0x38, 17, 9, false},          // 8
    {LayoutKey::digit9, 0x39, 18, 10, false},         // 9
};

// Command, Option and Shift as XTest pressed them (Control, Alt, Shift at their PC places), in order.
inline constexpr unsigned kXModifierKeyCodes[] = {37, 64, 50};
// The same as the portal pressed them (KEY_LEFTCTRL, KEY_LEFTALT, KEY_LEFTSHIFT).
inline constexpr int kEvdevModifierCodes[] = {29, 56, 42};

}  // namespace vt::test
