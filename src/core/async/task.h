#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <system_error>
#include <utility>

#include "core/async/actor.h"
#include "core/async/detached.h"

namespace vt {

// A detached coroutine that can be cancelled from any thread, like an
// unstructured task. Cancellation is cooperative: the coroutine's pending
// asynchronous operation (a sleep, a read) is aborted and isCancelled() turns true.
class Task {
public:
    Task() = default;

    // Runs `body` (a callable returning asio::awaitable<void>) on a strand: `executor`
    // itself when it is one, else a new strand on it, so that cancel() never runs
    // the body's cancellation handlers beside the body. An exception that escapes
    // the body goes to `onError`.
    template <class F>
    static Task spawn(const asio::any_io_executor& executor, F body,
                      ReportEscapedError onError = ReportEscapedError("Task")) {
        Task t;
        t.state_ = std::make_shared<State>(strandOn(executor));
        auto state = t.state_;
        asio::co_spawn(
            state->strand,
            [body = std::move(body)]() mutable -> asio::awaitable<void> {
                // Cancellation is cooperative: it is read, never thrown into the body.
                co_await asio::this_coro::throw_if_cancelled(false);
                co_await body();
            },
            asio::bind_cancellation_slot(state->signal.slot(), [state, onError = std::move(onError)](
                                                                   std::exception_ptr error) { onError(error); }));
        return t;
    }

    // True when this handle holds a spawned task (finished or not).
    bool isValid() const { return state_ != nullptr; }

    // Requests cancellation; safe from any thread and after the task finished.
    void cancel() const {
        if (!state_) return;
        auto state = state_;
        asio::post(state->strand, [state] { state->signal.emit(asio::cancellation_type::terminal); });
    }

private:
    struct State {
        explicit State(Strand s) : strand(std::move(s)) {}
        Strand strand;
        asio::cancellation_signal signal;  // emitted on `strand` only
    };
    std::shared_ptr<State> state_;
};

// True when the running coroutine's task has been cancelled.
inline asio::awaitable<bool> isCancelled() {
    auto cs = co_await asio::this_coro::cancellation_state;
    co_return cs.cancelled() != asio::cancellation_type::none;
}

// Sleeps on the running coroutine's executor; false when the sleep was cancelled.
template <class Rep, class Period>
asio::awaitable<bool> sleepFor(std::chrono::duration<Rep, Period> duration) {
    if (co_await isCancelled()) co_return false;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration));
    try {
        co_await timer.async_wait(asio::use_awaitable);
    } catch (const std::system_error&) {
        co_return false;
    }
    co_return !(co_await isCancelled());
}

// A wait that a test can hand to a manual clock: waits the duration, false when
// the waiting task was cancelled. Unset, it is sleepFor on the steady clock.
using Sleep = std::function<asio::awaitable<bool>(std::chrono::nanoseconds)>;

inline asio::awaitable<bool> sleepOn(const Sleep& sleep, std::chrono::nanoseconds duration) {
    // Named in full: the guide declares a sleepFor of its own in this namespace.
    return sleep ? sleep(duration)
                 : sleepFor<std::chrono::nanoseconds::rep, std::chrono::nanoseconds::period>(duration);
}

}  // namespace vt
