#pragma once

#include <string>
#include <string_view>

namespace vt {

// A phone's name is the phone's to choose. Longer names are shortened in the
// middle, so both ends stay visible in a dialog or card of bounded width.
inline constexpr int kMaxShownNameLength = 48;  // grapheme clusters; about one dialog line

// A phone's name as the interface shows it: never interpreted, so it cannot
// reorder the text around it nor break a layout. Control and bidirectional
// characters show as visible escapes (as in the log), a name longer than
// kMaxShownNameLength keeps its beginning and end around "…", a long run
// without spaces may wrap after any character (U+200B between its clusters),
// and the result is isolated (U+2068 … U+2069) from the sentence it is put into.
std::string shownPhoneName(std::string_view name);

}  // namespace vt
