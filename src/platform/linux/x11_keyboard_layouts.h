#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vt::platform {

// The X keyboard layouts in use, as "layout" or "layout(variant)" in the
// server's order, read from the root window's _XKB_RULES_NAMES (which
// setxkbmap and the desktops keep current). Empty when no display can be
// opened or the property is missing. An empty name means $DISPLAY.
std::vector<std::string> x11KeyboardLayouts(const std::string& displayName = "");

// The layouts of an _XKB_RULES_NAMES value: five NUL-separated fields (rules,
// model, layouts, variants, options), layouts and variants comma-separated and
// paired by position.
std::vector<std::string> parseXkbRulesNames(std::string_view value);

}  // namespace vt::platform
