#include "core/log_rate_limiter.h"

#include <utility>

namespace vt {

LogRateLimiter::LogRateLimiter(std::size_t burst, std::chrono::steady_clock::duration interval, Clock now)
    : burst_(burst), interval_(interval), now_(now ? std::move(now) : Clock(&std::chrono::steady_clock::now)) {}

std::optional<std::uint64_t> LogRateLimiter::admitLocked(std::string_view kind, TimePoint now, KindState*& state) {
    auto it = kinds_.find(kind);
    if (it == kinds_.end()) {
        it = kinds_.emplace(std::string(kind), KindState{now, burst_, 0, {}}).first;
    } else if (now - it->second.windowStart >= interval_) {
        KindState& s = it->second;
        const auto suppressed = s.suppressed;
        if (suppressed > 0) {
            // Still flooding: this line carries the count, and the new window logs nothing else.
            s = KindState{now, 0, 0, {}};
            state = &s;
            return suppressed;
        }
        s = KindState{now, burst_, 0, {}};
    }
    state = &it->second;
    if (state->allowance > 0) {
        --state->allowance;
        return 0;
    }
    ++state->suppressed;
    return std::nullopt;
}

std::optional<std::uint64_t> LogRateLimiter::admit(std::string_view kind) {
    const auto now = now_();
    std::lock_guard lock(mutex_);
    KindState* state = nullptr;
    return admitLocked(kind, now, state);
}

std::optional<std::string> LogRateLimiter::filter(std::string_view kind, std::string_view line) {
    const auto now = now_();
    std::lock_guard lock(mutex_);
    KindState* state = nullptr;
    const auto verdict = admitLocked(kind, now, state);
    if (!verdict) {
        state->lastSuppressed.assign(line);
        return std::nullopt;
    }
    std::string out(line);
    if (*verdict > 0) out += summarySuffix(*verdict);
    return out;
}

std::vector<std::string> LogRateLimiter::takeDueSummaries() {
    const auto now = now_();
    std::vector<std::string> summaries;
    std::lock_guard lock(mutex_);
    for (auto& [kind, s] : kinds_) {
        if (s.suppressed == 0 || now - s.windowStart < interval_) continue;
        summaries.push_back((s.lastSuppressed.empty() ? kind : s.lastSuppressed) + summarySuffix(s.suppressed));
        s = KindState{now, 0, 0, {}};
    }
    return summaries;
}

std::string LogRateLimiter::summarySuffix(std::uint64_t suppressed) {
    return " (" + std::to_string(suppressed) + " more suppressed in the last minute)";
}

}  // namespace vt
