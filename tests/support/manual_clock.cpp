#include "support/manual_clock.h"

#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <algorithm>

#include "core/async/task.h"

namespace vt::test {

// How often a held sleep looks whether it was released; a real timer, so the
// sleeping task's cancellation ends it like any sleep.
constexpr std::chrono::milliseconds kReleaseCheckInterval{1};

ManualClock::ManualClock(Mode mode) : mode_(mode) {}

std::chrono::system_clock::time_point ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return start_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(advanced_);
}

asio::awaitable<bool> ManualClock::sleep(std::chrono::nanoseconds duration) {
    std::function<void(std::chrono::nanoseconds)> hook;
    auto released = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lock(mutex_);
        requested_.push_back(duration);
        // Pending as soon as it is counted, so a test that saw the count can move time past it.
        if (mode_ == Mode::manual) pending_.push_back({duration, advanced_ + duration, released});
        hook = hook_;
    }
    if (hook) hook(duration);
    if (co_await isCancelled()) {
        std::lock_guard lock(mutex_);
        std::erase_if(pending_, [&](const Pending& p) { return p.released == released; });
        co_return false;
    }
    if (mode_ == Mode::autoAdvance) {
        advance(duration);
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        co_return !(co_await isCancelled());
    }
    while (!released->load()) {
        if (!(co_await sleepFor(kReleaseCheckInterval))) {
            std::lock_guard lock(mutex_);
            std::erase_if(pending_, [&](const Pending& p) { return p.released == released; });
            co_return false;
        }
    }
    co_return !(co_await isCancelled());
}

std::vector<std::chrono::nanoseconds> ManualClock::requestedSleeps() const {
    std::lock_guard lock(mutex_);
    return requested_;
}

std::size_t ManualClock::sleepCount() const {
    std::lock_guard lock(mutex_);
    return requested_.size();
}

std::size_t ManualClock::pendingSleeps() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

bool ManualClock::releaseSleep() {
    std::lock_guard lock(mutex_);
    if (pending_.empty()) return false;
    advanced_ += pending_.front().duration;
    pending_.front().released->store(true);
    pending_.pop_front();
    return true;
}

bool ManualClock::releaseNewestSleep() {
    std::lock_guard lock(mutex_);
    if (pending_.empty()) return false;
    advanced_ = std::max(advanced_, pending_.back().deadline);
    pending_.back().released->store(true);
    pending_.pop_back();
    return true;
}

void ManualClock::advance(std::chrono::nanoseconds by) {
    std::lock_guard lock(mutex_);
    advanced_ += by;
}

void ManualClock::elapse(std::chrono::nanoseconds by) {
    std::lock_guard lock(mutex_);
    advanced_ += by;
    std::erase_if(pending_, [&](const Pending& p) {
        if (p.deadline > advanced_) return false;
        p.released->store(true);
        return true;
    });
}

void ManualClock::setSleepHook(std::function<void(std::chrono::nanoseconds)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

}  // namespace vt::test
