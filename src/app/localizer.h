#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vt {

// The application's English texts by localisation key. A key without a text
// shows the key itself.
std::string localized(std::string_view key);

// Fills the format's placeholders ("%@" for text, "%d", "%ld", "%lld" for
// numbers, "%%" for a percent sign) with `arguments` in order. A format with
// more placeholders than arguments leaves the surplus placeholders as they
// stand; surplus arguments are dropped. Never fails.
std::string formatChecked(std::string_view format, const std::vector<std::string>& arguments);

}  // namespace vt
