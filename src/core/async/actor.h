#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/async/detached.h"

namespace vt {

using Strand = asio::strand<asio::any_io_executor>;

// `executor` itself when it is a strand already, else a new strand on it.
Strand strandOn(const asio::any_io_executor& executor);

namespace detail {

template <class A>
struct AwaitableValue;
template <class T, class Executor>
struct AwaitableValue<asio::awaitable<T, Executor>> {
    using type = T;
};

// Carries a caller's cancellation onto a strand. asio's co_spawn would chain
// the caller's cancellation slot straight into the spawned coroutine, so a
// cancel on the caller's thread would run the body's cancellation handlers (a
// timer's, a socket's) there while the body runs on the strand. The body gets
// a signal of its own instead, emitted on the strand only.
struct CancellationBridge {
    explicit CancellationBridge(Strand s) : strand(std::move(s)) {}
    Strand strand;
    asio::cancellation_signal signal;  // emitted on `strand` only
    // A cancellation the caller had received before the body began.
    asio::cancellation_type early = asio::cancellation_type::none;
};

// Runs `body()` on `strand`, resumes the caller on its own executor with the
// result (or the body's exception), and forwards the caller's cancellation
// through a CancellationBridge.
template <class Awaitable, class F>
Awaitable runOnStrand(Strand strand, F body) {
    using T = typename AwaitableValue<Awaitable>::type;
    const auto callerState = co_await asio::this_coro::cancellation_state;
    auto callerSlot = callerState.slot();
    if (!callerSlot.is_connected() && callerState.cancelled() == asio::cancellation_type::none) {
        // A caller that can never be cancelled (one spawned with no slot, such as
        // a send kept from its caller's cancellation) has nothing to forward: the
        // body runs in a coroutine of its own on the strand, with no slot either.
        if constexpr (std::is_void_v<T>) {
            co_await asio::co_spawn(strand, std::move(body), asio::use_awaitable);
            co_return;
        } else {
            co_return co_await asio::co_spawn(strand, std::move(body), asio::use_awaitable);
        }
    }
    auto bridge = std::make_shared<CancellationBridge>(strand);
    bridge->early = callerState.cancelled();
    if (callerSlot.is_connected()) {
        // Runs where the caller's signal is emitted, which is the caller's executor.
        callerSlot.assign([bridge](asio::cancellation_type type) {
            asio::dispatch(bridge->strand, [bridge, type] { bridge->signal.emit(type); });
        });
    }
    auto onStrand = [bridge, body = std::move(body)]() mutable -> Awaitable {
        co_await asio::this_coro::throw_if_cancelled(false);
        if (bridge->early != asio::cancellation_type::none) bridge->signal.emit(bridge->early);
        co_return co_await body();
    };
    auto token = asio::bind_cancellation_slot(bridge->signal.slot(), asio::use_awaitable);
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, int, T>> result;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await asio::co_spawn(strand, std::move(onStrand), std::move(token));
        } else {
            result.emplace(co_await asio::co_spawn(strand, std::move(onStrand), std::move(token)));
        }
    } catch (...) {
        error = std::current_exception();
    }
    // The completion already cleared the slot; clearing again keeps that true whatever asio does.
    if (callerSlot.is_connected()) callerSlot.clear();
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) co_return std::move(*result);
}

}  // namespace detail

// Base of an object that owns a strand and touches its state only on it, in the
// manner of an actor: callers enter through onActor(), which hops onto the
// strand, runs the body there and resumes the caller on the caller's own
// executor. The body is re-entrant at every co_await.
class Actor {
public:
    explicit Actor(const asio::any_io_executor& executor) : strand_(asio::make_strand(executor)) {}
    // Shares `strand` with the actors already on it: their steps never overlap, and
    // one of them reaches another's state without a hop.
    explicit Actor(Strand strand) : strand_(std::move(strand)) {}
    virtual ~Actor() = default;

    const Strand& strand() const { return strand_; }
    bool isOnActor() const { return strand_.running_in_this_thread(); }

protected:
    // `body` is a callable returning asio::awaitable<R>; the result is awaitable<R>.
    //
    // Name a lambda with captures that own something (shared_ptr, strings,
    // messages) before handing it over, here and to any other co_await: g++ 12
    // destroys a lambda or braced temporary written inside a co_await
    // expression twice.
    //     auto body = [self]() -> asio::awaitable<void> { ... };
    //     co_await onActor(std::move(body));
    //
    // A cancelled caller's cancellation reaches the body on the strand (sleeps
    // end early, isCancelled() turns true) but never makes a co_await throw by
    // itself, so a body is not cut off between two steps that belong together.
    template <class F>
    auto onActor(F body) const {
        return detail::runOnStrand<std::invoke_result_t<F&>>(strand_, std::move(body));
    }

private:
    Strand strand_;
};

// Starts `body(owner)` on the owner's strand as a detached task, holding the
// owner weakly until then: the shape every platform callback takes. Always
// posted, never run inline, since a callback may arrive on that very strand.
// `Owner` is an Actor shared through std::shared_ptr; `body` takes Owner& and
// returns asio::awaitable<void>. An exception that escapes the body goes to
// `onError` (logged, then its handler runs on the strand).
template <class Owner, class F>
void spawnOnWeakActor(const std::weak_ptr<Owner>& weakOwner, F body,
                      ReportEscapedError onError = ReportEscapedError("Actor task")) {
    const auto owner = weakOwner.lock();
    if (!owner) return;  // already gone: nothing to run on
    asio::post(owner->strand(), [weak = weakOwner, body = std::move(body), onError = std::move(onError)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        asio::co_spawn(
            self->strand(), [self, body = std::move(body)]() mutable -> asio::awaitable<void> { co_await body(*self); },
            std::move(onError));
    });
}

}  // namespace vt
