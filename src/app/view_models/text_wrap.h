#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vt {

// Wraps an error detail for a menu row: words split at every Unicode
// White_Space character, joined with single spaces into lines of at most
// `maxLineLength` user-perceived characters (grapheme clusters), at most
// `maxLines` lines. A single word longer than a line stands alone on its line.
// When the words do not fit, the last line ends in " …". Invalid UTF-8 is
// replaced first; a text without words gives "".
std::string wrapText(std::string_view text, int maxLineLength, int maxLines);

// The number of grapheme clusters in UTF-8 `text`.
int graphemeCount(std::string_view text);

// Byte offsets of the grapheme cluster boundaries of valid UTF-8 `text`, 0 and
// its size included.
std::vector<std::size_t> graphemeBoundaries(std::string_view text);

}  // namespace vt
