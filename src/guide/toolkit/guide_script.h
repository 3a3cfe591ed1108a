#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "guide/model/guide_clock.h"
#include "guide/toolkit/curve.h"

namespace vt {

struct GuideScriptRun;

// A scene's script: a coroutine on the guide clock. Inside one:
//
//   GuideScript MyScene::runPhaseLoop() {
//       withoutAnimation([&] { setPhase(Phase::Hidden); });     // a commit
//       if (co_await scriptCancelled()) co_return;
//       while (true) {                                            // a loop
//           co_await sleepFor(0.5);                               // a wait
//           withAnimation(Curve::spring(0.5, 1), [&] { setPhase(Phase::Dialog); });
//           co_await playPress(...);                              // a nested script
//       }
//   }
//
// Write scripts as member functions of their scene (or lambdas that outlive
// them: a coroutine lambda reaches its captures through the lambda object).
// A script is run by a GuideScriptSlot, which starts it at once (up to its
// first wait) and cancels it. A cancelled script never resumes: the wait it is
// in never ends and its frame is destroyed, so it makes no further change. A
// cancel from inside the script's own step (a commit that changes the slot's
// key) takes effect at its next wait; scriptCancelled() tells a script so.
class [[nodiscard]] GuideScript {
public:
    struct promise_type {
        GuideScriptRun* run = nullptr;
        std::coroutine_handle<> continuation;

        GuideScript get_return_object() {
            return GuideScript(std::coroutine_handle<promise_type>::from_promise(*this));
        }
        std::suspend_always initial_suspend() noexcept { return {}; }
        struct FinalAwaiter {
            bool await_ready() noexcept { return false; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> h) noexcept {
                if (auto next = h.promise().continuation) return next;
                return std::noop_coroutine();
            }
            void await_resume() noexcept {}
        };
        FinalAwaiter final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception();
    };
    using Handle = std::coroutine_handle<promise_type>;

    GuideScript() = default;
    explicit GuideScript(Handle handle) : handle_(handle) {}
    GuideScript(GuideScript&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    GuideScript& operator=(GuideScript&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    ~GuideScript() { reset(); }

    bool isDone() const { return !handle_ || handle_.done(); }

    // Awaiting a script from another runs it as a step of the caller: its waits
    // are the caller's, and a cancel ends both.
    bool await_ready() const noexcept { return isDone(); }
    std::coroutine_handle<> await_suspend(Handle caller) noexcept {
        handle_.promise().run = caller.promise().run;
        handle_.promise().continuation = caller;
        return handle_;
    }
    void await_resume() const noexcept {}

private:
    friend struct GuideScriptRun;
    void reset() {
        if (handle_) handle_.destroy();
        handle_ = {};
    }
    Handle handle_;
};

// The state of one running script: its clock, the one wait it may be in, and
// whether it was cancelled. Owned by its slot (and, during a step, by the step).
struct GuideScriptRun : std::enable_shared_from_this<GuideScriptRun> {
    explicit GuideScriptRun(GuideClock& clock) : clock(&clock) {}
    GuideClock* clock;
    bool cancelled = false;
    GuideTimer wait;
    GuideScript root;

    void start(GuideScript script);
    void resume(std::coroutine_handle<> handle);
};

// A cancellable wait: `co_await sleepFor(5.0)`.
struct GuideSleep {
    GuideClock::Duration delay;
    bool await_ready() const noexcept { return false; }
    void await_suspend(GuideScript::Handle h);
    void await_resume() const noexcept {}
};
inline GuideSleep sleepFor(Seconds seconds) { return GuideSleep{fromSeconds(seconds)}; }
inline GuideSleep sleepFor(GuideClock::Duration delay) { return GuideSleep{delay}; }

// `co_await scriptCancelled()`: true once the script's slot has cancelled it
// (possible only from inside the script's own step).
struct GuideCancelledCheck {
    bool cancelled = false;
    bool await_ready() const noexcept { return false; }
    bool await_suspend(GuideScript::Handle h) noexcept {
        cancelled = h.promise().run && h.promise().run->cancelled;
        return false;
    }
    bool await_resume() const noexcept { return cancelled; }
};
inline GuideCancelledCheck scriptCancelled() { return {}; }

// Keeps at most one running script, keyed by the values it depends on (a
// scene's reduce-motion flag, its status...). run() with a new key cancels the
// running script and starts the new one from its first step; with the key
// already running it does nothing. cancel() ends it (the scene went away) and
// forgets the key, so the next run() starts afresh. Key: any default-constructible
// value with ==.
template <class Key>
class GuideScriptSlot {
public:
    explicit GuideScriptSlot(GuideClock& clock) : clock_(&clock) {}
    ~GuideScriptSlot() { cancel(); }
    GuideScriptSlot(const GuideScriptSlot&) = delete;
    GuideScriptSlot& operator=(const GuideScriptSlot&) = delete;

    template <class Make>
    void run(const Key& key, Make&& make) {
        if (hasKey_ && key_ == key && run_) return;
        cancel();
        key_ = key;
        hasKey_ = true;
        auto run = std::make_shared<GuideScriptRun>(*clock_);
        run_ = run;
        run->start(make());
    }

    void cancel() {
        if (run_) {
            run_->cancelled = true;
            run_->wait.cancel();
            run_.reset();  // a step under way keeps it alive until it yields
        }
        hasKey_ = false;
    }

    // The key of the current script; none after a cancel.
    const Key* key() const { return hasKey_ ? &key_ : nullptr; }
    // A script was started under the current key and has not finished.
    bool isRunning() const { return run_ && !run_->root.isDone(); }

private:
    GuideClock* clock_;
    // Not an optional: g++ 12 takes an optional string for uninitialised.
    Key key_{};
    bool hasKey_ = false;
    std::shared_ptr<GuideScriptRun> run_;
};

}  // namespace vt
