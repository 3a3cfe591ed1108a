#pragma once

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <optional>
#include <utility>

namespace vt {

// A coroutine suspended until the code of one strand resumes it: asio's
// handler for use_awaitable, held by value, so that a wait costs neither an
// allocation nor a lock. For the hot steps of an actor whose completer is on the
// actor's strand; OneShot is the general kind, for any thread.
//
// Dropped without being resumed, it lets asio end the suspended coroutine, as
// when an io_context goes with its handlers.
template <class... Args>
class StrandWaiter {
public:
    using Handler = typename asio::async_result<asio::use_awaitable_t<>, void(Args...)>::handler_type;

    StrandWaiter() = default;
    explicit StrandWaiter(Handler handler) : handler_(std::move(handler)) {}
    StrandWaiter(StrandWaiter&& other) noexcept {
        if (other.handler_) handler_.emplace(other.take());
    }
    // asio's handler moves but does not assign.
    StrandWaiter& operator=(StrandWaiter&& other) noexcept {
        if (this != &other) {
            handler_.reset();
            if (other.handler_) handler_.emplace(other.take());
        }
        return *this;
    }

    // Whether a coroutine waits here.
    explicit operator bool() const { return handler_.has_value(); }

    // Suspends the calling coroutine and hands its waiter to `start`, which runs
    // once the coroutine has suspended; `start` may resume it before returning.
    template <class F>
    static auto wait(F start) {
        asio::use_awaitable_t<> token;
        return asio::async_initiate<asio::use_awaitable_t<>, void(Args...)>(
            [start = std::move(start)](Handler handler) mutable { start(StrandWaiter(std::move(handler))); }, token);
    }

    // Resumes the coroutine right here, before this call returns. Only on the
    // executor the coroutine runs on; the caller must not touch state after the
    // call that the resumed coroutine may have changed.
    void resumeHere(Args... args) { take()(std::move(args)...); }
    // Resumes it on its own executor: right here when this thread runs that
    // executor already, else handed over to it.
    void dispatch(Args... args) {
        auto handler = take();
        const auto executor = asio::get_associated_executor(handler);
        asio::dispatch(executor,
                       [h = std::move(handler), ... a = std::move(args)]() mutable { std::move(h)(std::move(a)...); });
    }
    // Resumes it on its own executor, a turn of that executor's loop from now.
    void post(Args... args) {
        auto handler = take();
        const auto executor = asio::get_associated_executor(handler);
        asio::post(executor,
                   [h = std::move(handler), ... a = std::move(args)]() mutable { std::move(h)(std::move(a)...); });
    }

private:
    Handler take() {
        Handler handler = std::move(*handler_);
        handler_.reset();
        return handler;
    }

    std::optional<Handler> handler_;
};

}  // namespace vt
