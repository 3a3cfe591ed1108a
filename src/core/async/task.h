#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>

namespace vt {

// A detached coroutine that can be cancelled from any thread, like an
// unstructured task. Cancellation is cooperative: the coroutine's pending
// asynchronous operation (a sleep, a read) is aborted and isCancelled() turns true.
class Task {
public:
    Task() = default;

    // `body` is a callable returning asio::awaitable<void>.
    template <class F>
    static Task spawn(const asio::any_io_executor& executor, F body) {
        Task t;
        t.state_ = std::make_shared<State>(executor);
        auto state = t.state_;
        asio::co_spawn(executor,
                       [body = std::move(body)]() mutable -> asio::awaitable<void> {
                           // Cancellation is cooperative: it is read, never thrown into the body.
                           co_await asio::this_coro::throw_if_cancelled(false);
                           co_await body();
                       },
                       asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr) {
                           state->finished.store(true);
                       }));
        return t;
    }

    // Requests cancellation; safe from any thread and after the task finished.
    void cancel() const {
        if (!state_) return;
        state_->cancelRequested.store(true);
        auto state = state_;
        asio::post(state->executor, [state] { state->signal.emit(asio::cancellation_type::terminal); });
    }
    bool isValid() const { return state_ != nullptr; }
    bool isFinished() const { return !state_ || state_->finished.load(); }
    bool isCancelRequested() const { return state_ && state_->cancelRequested.load(); }

private:
    struct State {
        explicit State(asio::any_io_executor ex) : executor(std::move(ex)) {}
        asio::any_io_executor executor;
        asio::cancellation_signal signal;
        std::atomic<bool> finished{false};
        std::atomic<bool> cancelRequested{false};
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

}  // namespace vt
