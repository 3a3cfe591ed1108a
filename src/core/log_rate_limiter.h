#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

// Bounds the log lines one kind of event may write, so a peer that repeats an
// event (connects and closes in a loop, sends empty frames) cannot fill the
// disk through the log.
//
// Per kind, time is cut into windows of `interval`, each opened by the first
// line after the previous one ended:
//   - a quiet kind logs its first `burst` lines of a window as they are;
//   - further lines in that window are suppressed and counted;
//   - the first line after a window that suppressed N lines is logged with
//     summarySuffix(N) appended ("… (N more suppressed in the last minute)"),
//     and its window logs nothing else: a kind that keeps flooding writes one
//     summary line per interval;
//   - a window that ends without suppressing anything gives the kind a fresh burst.
// takeDueSummaries() writes the summary of a flood that stopped, for an owner
// that has a periodic timer; without one, the count rides on the kind's next line.
//
// A kind is a fixed name chosen in code ("accept", "emptyFrame"), never text that
// came from a peer: the limiter keeps one small record per kind for its lifetime.
// Safe to call from any thread.
//
//     LogRateLimiter limiter;                      // 5 lines, then one a minute
//     if (auto line = limiter.filter("accept", "Accepted connection from " + peer))
//         LogChannel::transport().log(AppLogLevel::information, *line);
class LogRateLimiter {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // A handful of lines show the pattern; more tell a reader nothing new.
    static constexpr std::size_t kDefaultBurst = 5;
    // One summary line a minute keeps a flood to a few hundred bytes a minute per kind.
    static constexpr std::chrono::seconds kDefaultInterval{60};

    // `now` defaults to std::chrono::steady_clock::now; tests inject their own.
    explicit LogRateLimiter(std::size_t burst = kDefaultBurst,
                            std::chrono::steady_clock::duration interval = kDefaultInterval, Clock now = {});

    // The line to write for one event of `kind` (`line` itself, or `line` with a
    // summary suffix), or no value when the line is suppressed.
    std::optional<std::string> filter(std::string_view kind, std::string_view line);

    // The same decision without the text: no value when suppressed, else the
    // number of lines suppressed before this one (append summarySuffix() when above zero).
    std::optional<std::uint64_t> admit(std::string_view kind);

    // For every kind whose window has ended with lines suppressed and no line of
    // its own since: its last suppressed line (the kind's name when the lines went
    // through admit()) with the summary suffix. The count
    // starts again from zero and the kind stays limited for another window.
    std::vector<std::string> takeDueSummaries();

    // " (N more suppressed in the last minute)"
    static std::string summarySuffix(std::uint64_t suppressed);

private:
    using TimePoint = std::chrono::steady_clock::time_point;
    struct KindState {
        TimePoint windowStart;
        std::size_t allowance = 0;     // lines this window may still log as they are
        std::uint64_t suppressed = 0;  // lines this window has held back
        std::string lastSuppressed;    // for takeDueSummaries()
    };

    std::optional<std::uint64_t> admitLocked(std::string_view kind, TimePoint now, KindState*& state);

    const std::size_t burst_;
    const std::chrono::steady_clock::duration interval_;
    const Clock now_;

    std::mutex mutex_;
    std::map<std::string, KindState, std::less<>> kinds_;
};

}  // namespace vt
