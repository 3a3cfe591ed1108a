#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

namespace vt::test {

// A steady clock that moves only when the test says so, for code that takes a
// time-point function (ManualClock serves code that sleeps on an AsyncClock).
// Listeners run after every advance, on the advancing thread, outside the lock.
class ManualSteadyClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    TimePoint now() const {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void advance(std::chrono::steady_clock::duration by) {
        std::vector<std::function<void()>> listeners;
        {
            std::lock_guard lock(mutex_);
            now_ += by;
            listeners = listeners_;
        }
        for (const auto& listener : listeners) listener();
    }
    void onAdvance(std::function<void()> listener) {
        std::lock_guard lock(mutex_);
        listeners_.push_back(std::move(listener));
    }
    // For code that takes its clock as a function.
    std::function<TimePoint()> function() {
        return [this] { return now(); };
    }

private:
    mutable std::mutex mutex_;
    // Far from zero, so that subtracting a cool-down never reaches before the epoch.
    TimePoint now_ = TimePoint{} + std::chrono::hours(24);
    std::vector<std::function<void()>> listeners_;
};

}  // namespace vt::test
