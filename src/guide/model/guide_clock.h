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

// A subscription to a clock's frames: frames reach the callback while the
// subscription lives; destroying or resetting it stops them at once (also from
// inside a frame callback). Main thread only.
class GuideFrameSubscription {
public:
    GuideFrameSubscription() = default;
    explicit GuideFrameSubscription(std::shared_ptr<void> token) : token_(std::move(token)) {}
    void reset() { token_.reset(); }
    bool isActive() const { return token_ != nullptr; }
    explicit operator bool() const { return isActive(); }

private:
    std::shared_ptr<void> token_;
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

    // About 60 frames a second: what moves on screen is a function of now(),
    // so frames only tell a widget when to paint again.
    static constexpr Duration kFrameInterval = std::chrono::nanoseconds(1'000'000'000 / 60);

    // Calls `onFrame` on every frame while the subscription lives. A clock runs
    // frames only while someone subscribes; widgets subscribe only while they
    // are visible and something on them moves (GuideFrameDriver).
    [[nodiscard]] virtual GuideFrameSubscription subscribeFrames(std::function<void()> onFrame) {
        // A chain of timers; the clocks of this program override it with one
        // shared frame source.
        struct Chain : std::enable_shared_from_this<Chain> {
            GuideClock* clock = nullptr;
            std::function<void()> onFrame;
            GuideTimer next;
            void arm() {
                next = clock->schedule(kFrameInterval, [weak = weak_from_this()] {
                    if (auto self = weak.lock()) {
                        self->arm();
                        self->onFrame();
                    }
                });
            }
        };
        auto chain = std::make_shared<Chain>();
        chain->clock = this;
        chain->onFrame = std::move(onFrame);
        chain->arm();
        return GuideFrameSubscription(chain);
    }
};

}  // namespace vt
