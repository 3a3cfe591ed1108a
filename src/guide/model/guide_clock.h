#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

namespace vt {

// A callback scheduled on a GuideClock. Cancelling the handle, or destroying
// it, guarantees that the callback does not run afterwards. Main thread only.
class GuideTimer {
public:
    struct State {
        bool cancelled = false;
        bool fired = false;
    };

    GuideTimer() = default;
    explicit GuideTimer(std::shared_ptr<State> state) : state_(std::move(state)) {}
    GuideTimer(const GuideTimer&) = delete;
    GuideTimer& operator=(const GuideTimer&) = delete;
    GuideTimer(GuideTimer&& other) noexcept : state_(std::move(other.state_)) {}
    GuideTimer& operator=(GuideTimer&& other) noexcept {
        if (this != &other) {
            cancel();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~GuideTimer() { cancel(); }

    void cancel() {
        if (state_) state_->cancelled = true;
        state_.reset();
    }
    // Scheduled, not yet run and not cancelled.
    bool isPending() const { return state_ && !state_->cancelled && !state_->fired; }

private:
    std::shared_ptr<State> state_;
};

// The one clock of the setup guide: the permission poll, scene scripts and
// animations all wait on it, so tests and screenshots can stop time anywhere.
// Plain C++; the application's clock runs on Qt's event loop, tests use a
// manual one.
class GuideClock {
public:
    using Duration = std::chrono::nanoseconds;

    virtual ~GuideClock() = default;
    // Monotonic time since the clock's own origin.
    virtual Duration now() const = 0;
    // Runs `work` on the main thread once `delay` has passed. Callbacks due at
    // the same time run in the order they were scheduled.
    [[nodiscard]] virtual GuideTimer schedule(Duration delay, std::function<void()> work) = 0;
};

}  // namespace vt
