#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "presentation/async_clock.h"

namespace vt::test {

// A clock under the test's control, so no test waits for a real interval.
//
// In `autoAdvance` mode every sleep moves the clock on by its duration and
// returns at once (after yielding to the executor): deadlines pass instantly.
// Otherwise a sleep waits until the test releases it with releaseSleep(), or
// until the sleeping task is cancelled. Sleeps are recorded either way.
class ManualClock final : public AsyncClock {
public:
    enum class Mode { autoAdvance, manual };
    explicit ManualClock(Mode mode = Mode::manual);

    std::chrono::system_clock::time_point now() const override;
    asio::awaitable<bool> sleep(std::chrono::nanoseconds duration) override;

    // Every sleep asked for, in order.
    std::vector<std::chrono::nanoseconds> requestedSleeps() const;
    std::size_t sleepCount() const;
    // Sleeps waiting for a release (manual mode).
    std::size_t pendingSleeps() const;
    // Ends the oldest pending sleep as if its time had passed; false when none waits.
    bool releaseSleep();
    // Ends the newest pending sleep the same way, leaving the older ones waiting.
    bool releaseNewestSleep();
    void advance(std::chrono::nanoseconds by);
    // Moves the clock on and ends every pending sleep whose time has come (manual mode),
    // so that several deadlines pass in their order.
    void elapse(std::chrono::nanoseconds by);
    // Runs at the start of every sleep, on the sleeping coroutine's thread.
    void setSleepHook(std::function<void(std::chrono::nanoseconds)> hook);

private:
    struct Pending {
        std::chrono::nanoseconds duration;
        std::chrono::nanoseconds deadline;
        std::shared_ptr<std::atomic<bool>> released;
    };
    const Mode mode_;
    const std::chrono::system_clock::time_point start_ = std::chrono::system_clock::now();
    mutable std::mutex mutex_;
    std::chrono::nanoseconds advanced_{0};
    std::vector<std::chrono::nanoseconds> requested_;
    std::deque<Pending> pending_;
    std::function<void(std::chrono::nanoseconds)> hook_;
};

}  // namespace vt::test
