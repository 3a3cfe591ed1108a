#include "app/view_models/phone_name.h"

#include "app/view_models/text_wrap.h"
#include "core/text.h"

namespace vt {

namespace {

constexpr std::string_view kFirstStrongIsolate = "\u2068";
constexpr std::string_view kPopDirectionalIsolate = "\u2069";
constexpr std::string_view kEllipsis = "\u2026";
constexpr std::string_view kZeroWidthSpace = "\u200B";
// Longer runs without white space get a break opportunity after every cluster;
// shorter ones are words and wrap whole.
constexpr int kLongestUnbrokenRun = 16;

bool isAsciiSpace(std::string_view cluster) { return cluster.size() == 1 && (cluster[0] == ' '); }

// Lets a label wrap a long run anywhere instead of widening its window.
std::string breakableLongRuns(const std::string& text) {
    const auto bounds = graphemeBoundaries(text);
    std::string out;
    std::size_t runStart = 0;  // index into bounds
    auto flushRun = [&](std::size_t end) {
        const bool longRun = end - runStart > static_cast<std::size_t>(kLongestUnbrokenRun);
        for (std::size_t k = runStart; k < end; ++k) {
            out.append(text, bounds[k], bounds[k + 1] - bounds[k]);
            if (longRun && k + 1 < end) out.append(kZeroWidthSpace);
        }
    };
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
        if (!isAsciiSpace(std::string_view(text).substr(bounds[k], bounds[k + 1] - bounds[k]))) continue;
        flushRun(k);
        out.push_back(' ');
        runStart = k + 1;
    }
    flushRun(bounds.size() - 1);
    return out;
}

}  // namespace

std::string shownPhoneName(std::string_view name) {
    // Escaped first, so escapes count towards the length as they show.
    auto shown = logSafeText(name);
    const auto bounds = graphemeBoundaries(shown);
    const auto clusters = static_cast<int>(bounds.size()) - 1;
    if (clusters > kMaxShownNameLength) {
        const int head = (kMaxShownNameLength - 1) / 2;
        const int tail = kMaxShownNameLength - 1 - head;
        shown = shown.substr(0, bounds[static_cast<std::size_t>(head)]) + std::string(kEllipsis) +
                shown.substr(bounds[static_cast<std::size_t>(clusters - tail)]);
    }
    return std::string(kFirstStrongIsolate) + breakableLongRuns(shown) + std::string(kPopDirectionalIsolate);
}

}  // namespace vt
