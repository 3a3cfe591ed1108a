/*
 * Turns arbitrary bytes into valid UTF-8 and escapes them for log lines or JSON strings. A single
 * transform walks the text, validates each multi-byte sequence and offers every valid character to
 * a callback, which may write an escape in its place. The public functions differ in their
 * callbacks, and the JSON one adds quotes around the result. Malformed input is not an error: it
 * is replaced and the walk goes on.
 */
#include "core/text.h"

#include <cstdint>

namespace vt {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence starting at `i`, or 0 when it is invalid.
std::size_t validSequenceLength(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return 1;
    std::size_t len;
    // Gathered along with the length because the byte pattern alone cannot reveal an overlong
    // form: C0 AF is well formed, yet yields 0x2F, which is below 0x80 and so refused.
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
    } else {
        // A continuation byte with no lead before it, or a lead byte of F8 and above.
        return 0;
    }
    // The text ends inside the sequence; checking here keeps the loop below within bounds.
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 80 AE goes from 0x02 through 0x80 to 0x202E.
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are invalid.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return 0;
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    if (cp > 0x10FFFF) return 0;
    return len;
}

// The code point of a valid sequence of `length` bytes.
char32_t decode(std::string_view s, std::size_t i, std::size_t length) {
    // Indexed by sequence length, with entry 0 as padding. The caller must have a nonzero length
    // from validSequenceLength, since nothing is checked again here.
    static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t cp = static_cast<unsigned char>(s[i]) & kLeadMask[length];
    for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return cp;
}

// `onControl(out, c)` sees every ASCII character, `onWide(out, cp)` every valid
// longer one; each returns true when it wrote the character itself.
template <class OnControl, class OnWide>
std::string transform(std::string_view text, OnControl onControl, OnWide onWide) {
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (!onControl(out, c)) out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        const auto len = validSequenceLength(text, i);
        if (len == 0) {
            out.append(kReplacement);
            // Skips one byte only, so a good character after a broken sequence is not swallowed:
            // E2 80 41 gives two replacement characters and then "A".
            ++i;
        } else {
            if (!onWide(out, decode(text, i, len))) out.append(text.substr(i, len));
            i += len;
        }
    }
    return out;
}

// For callers that only care about ASCII: valid longer characters pass through unchanged.
template <class OnControl>
std::string transform(std::string_view text, OnControl onControl) {
    return transform(text, onControl, [](std::string&, char32_t) { return false; });
}

void appendUnicodeEscape(std::string& out, unsigned char c) {
    static constexpr char hex[] = "0123456789abcdef";
    out.append("\\u00");
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 0xF]);
}

bool escapeShortForm(std::string& out, unsigned char c) {
    switch (c) {
        case '\n': out.append("\\n"); return true;
        case '\r': out.append("\\r"); return true;
        case '\t': out.append("\\t"); return true;
        default: break;
    }
    // DEL is escaped here, whereas jsonQuoted leaves it as it is, since JSON does not require it.
    if (c < 0x20 || c == 0x7F) {
        appendUnicodeEscape(out, c);
        return true;
    }
    return false;
}

void appendWideEscape(std::string& out, char32_t cp) {
    static constexpr char hex[] = "0123456789abcdef";
    out.append("\\u");
    // Four digits hold values up to 0xFFFF; higher bits would be lost. That is enough here, as
    // isInvisibleControl accepts nothing above 0x2069.
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(hex[(cp >> shift) & 0xF]);
}

// C1 controls, and the characters that reorder or break the text around them:
// bidirectional embeddings, overrides, isolates and marks, and the line and
// paragraph separators.
bool isInvisibleControl(char32_t cp) {
    // Tested on the decoded value, not on bytes: U+0085 arrives as C2 85, and the byte 85 alone
    // also occurs inside ordinary characters.
    return (cp >= 0x80 && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
           (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string sanitizedUtf8(std::string_view text) {
    return transform(text, [](std::string&, unsigned char) { return false; });
}

std::string logSafeText(std::string_view text) {
    return transform(text, escapeShortForm, [](std::string& out, char32_t cp) {
        if (!isInvisibleControl(cp)) return false;
        appendWideEscape(out, cp);
        return true;
    });
}

std::string jsonQuoted(std::string_view text) {
    std::string body = transform(text, [](std::string& out, unsigned char c) {
        switch (c) {
            case '"': out.append("\\\""); return true;
            case '\\': out.append("\\\\"); return true;
            case '\b': out.append("\\b"); return true;
            case '\f': out.append("\\f"); return true;
            case '\n': out.append("\\n"); return true;
            case '\r': out.append("\\r"); return true;
            case '\t': out.append("\\t"); return true;
            default: break;
        }
        if (c < 0x20) {
            appendUnicodeEscape(out, c);
            return true;
        }
        return false;
    });
    std::string quoted;
    quoted.reserve(body.size() + 2);
    // The quotes are added after the transform, which would otherwise escape them like those in
    // the text.
    quoted.push_back('"');
    quoted.append(body);
    quoted.push_back('"');
    return quoted;
}

}  // namespace vt
