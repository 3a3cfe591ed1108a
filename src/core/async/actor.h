#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/this_coro.hpp>
#include <exception>
#include <type_traits>
#include <utility>

namespace vt {

using Strand = asio::strand<asio::any_io_executor>;

// Base of an object that owns a strand and touches its state only on it, in the
// manner of an actor: callers enter through onActor(), which hops onto the
// strand, runs the body there and resumes the caller on the caller's own
// executor. The body is re-entrant at every co_await.
class Actor {
public:
    explicit Actor(const asio::any_io_executor& executor) : strand_(asio::make_strand(executor)) {}
    virtual ~Actor() = default;

    const Strand& strand() const { return strand_; }
    bool isOnActor() const { return strand_.running_in_this_thread(); }

protected:
    // `body` is a callable returning asio::awaitable<R>; the result is awaitable<R>.
    //
    // A cancelled caller's cancellation reaches the body (sleeps end early,
    // isCancelled() turns true) but never makes a co_await throw by itself, so a
    // body is not cut off between two steps that belong together.
    template <class F>
    auto onActor(F body) const {
        using Awaitable = std::invoke_result_t<F&>;
        return asio::co_spawn(
            strand_,
            [body = std::move(body)]() mutable -> Awaitable {
                co_await asio::this_coro::throw_if_cancelled(false);
                co_return co_await body();
            },
            asio::use_awaitable);
    }

    // Starts `body` on the strand without waiting for it (a detached task).
    template <class F>
    void spawnOnActor(F&& body) const {
        asio::co_spawn(strand_, std::forward<F>(body), [](std::exception_ptr) {});
    }

private:
    Strand strand_;
};

}  // namespace vt
