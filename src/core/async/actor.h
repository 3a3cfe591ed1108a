#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/this_coro.hpp>
#include <exception>
#include <memory>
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
    // Name a lambda with captures that own something (shared_ptr, strings,
    // messages) before handing it over: g++ 12 destroys a lambda or braced
    // temporary written inside a co_await expression twice.
    //     auto body = [self]() -> asio::awaitable<void> { ... };
    //     co_await onActor(std::move(body));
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

// Starts `body(owner)` on the owner's strand as a detached task, holding the
// owner weakly until then: the shape every platform callback takes. Always
// posted, never run inline, since a callback may arrive on that very strand.
// `Owner` is an Actor shared through std::shared_ptr; `body` takes Owner& and
// returns asio::awaitable<void>.
template <class Owner, class F>
void spawnOnWeakActor(const std::weak_ptr<Owner>& weakOwner, F body) {
    const auto owner = weakOwner.lock();
    if (!owner) return;  // already gone: nothing to run on
    asio::post(owner->strand(), [weak = weakOwner, body = std::move(body)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        asio::co_spawn(
            self->strand(),
            [self, body = std::move(body)]() mutable -> asio::awaitable<void> { co_await body(*self); },
            [](std::exception_ptr) {});
    });
}

}  // namespace vt
