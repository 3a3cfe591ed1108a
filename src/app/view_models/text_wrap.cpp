#include "app/view_models/text_wrap.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>
#include <vector>

#include "core/text.h"

namespace vt {

namespace {

std::vector<std::string> splitAtWhiteSpace(const std::string& text) {
    std::vector<std::string> words;
    std::string current;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) {
            if (!current.empty()) words.push_back(std::move(current));
            current.clear();
        } else {
            current.append(text, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
        }
    }
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

}  // namespace

std::vector<std::size_t> graphemeBoundaries(std::string_view text) {
    std::vector<std::size_t> bounds{0};
    const auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !breaks) {
        bounds.push_back(text.size());
        return bounds;
    }
    breaks->setText(unicode);
    // ICU counts UTF-16 units; walk the UTF-8 text alongside.
    std::size_t byte = 0;
    int32_t unit = 0;
    for (auto next = breaks->next(); next != icu::BreakIterator::DONE; next = breaks->next()) {
        while (unit < next && byte < text.size()) {
            const auto lead = static_cast<unsigned char>(text[byte]);
            const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            unit += length == 4 ? 2 : 1;
            byte += length;
        }
        bounds.push_back(byte);
    }
    return bounds;
}

int graphemeCount(std::string_view text) { return static_cast<int>(graphemeBoundaries(text).size()) - 1; }

std::string wrapText(std::string_view text, int maxLineLength, int maxLines) {
    const auto words = splitAtWhiteSpace(sanitizedUtf8(text));
    std::vector<std::string> lines;
    std::string current;
    int currentLength = 0;
    bool cut = false;
    for (const auto& word : words) {
        const int wordLength = graphemeCount(word);
        if (current.empty()) {
            current = word;
            currentLength = wordLength;
        } else if (currentLength + 1 + wordLength <= maxLineLength) {
            current += ' ';
            current += word;
            currentLength += 1 + wordLength;
        } else if (static_cast<int>(lines.size()) + 1 == maxLines) {
            cut = true;
            break;
        } else {
            lines.push_back(std::move(current));
            current = word;
            currentLength = wordLength;
        }
    }
    if (!current.empty()) lines.push_back(std::move(current));
    if (cut && !lines.empty()) lines.back() += " \u2026";
    std::string result;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) result += '\n';
        result += lines[i];
    }
    return result;
}

}  // namespace vt
