#pragma once

#include <string>
#include <string_view>

namespace vt {

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string sanitizedUtf8(std::string_view text);

// For one-line log output and for showing outside text: invalid UTF-8
// replaced, control characters escaped (\n, \r, \t as two characters, the
// others as \u00XX), and C1 controls, bidirectional controls and the line and
// paragraph separators as \uXXXX, so outside text can never break a line,
// forge another entry or reorder the text around it.
std::string logSafeText(std::string_view text);

// A JSON string literal (RFC 8259) with the quotes: quotation mark, reverse
// solidus and U+0000-U+001F escaped, the solidus left alone, every other
// character as itself in UTF-8; invalid UTF-8 becomes U+FFFD.
std::string jsonQuoted(std::string_view text);

}  // namespace vt
