#pragma once

#include "core/async/caller_work.h"
#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

namespace vt {

// A one-shot completion: one side completes it with a value, the other awaits
// it. It completes exactly once: later completions are ignored, and when the
// last Completer is dropped before completing, the waiter receives no value.
// It has one waiter: a second wait() throws std::logic_error.
template <class T>
class OneShot {
    struct HandlerBase {
        virtual ~HandlerBase() = default;
        virtual void complete(std::optional<T> value, bool allowInline) = 0;
    };
    template <class H>
    struct Handler final : HandlerBase {
        explicit Handler(H h) : handler(std::move(h)), work(asio::get_associated_executor(*handler)) {}
        // The waiter's side is let go before its run() can return: the
        // handler, even moved from (a bound executor stays in it), and every
        // copy of its executor (a strand's refer to its context's service) go
        // first, the counted work last. A completer on another thread must not
        // find the context gone while it still holds one of them.
        void complete(std::optional<T> value, bool allowInline) override {
            auto counted = std::move(work);
            auto ex = asio::get_associated_executor(*handler);
            auto resume = [h = std::move(*handler), v = std::move(value)]() mutable { std::move(h)(std::move(v)); };
            handler.reset();
            if (allowInline) {
                asio::dispatch(ex, std::move(resume));
            } else {
                asio::post(ex, std::move(resume));
            }
        }
        std::optional<H> handler;
        detail::CallerWork<asio::associated_executor_t<H>> work;
    };

    struct State {
        std::mutex mutex;
        bool completed = false;
        bool awaited = false;  // wait() was called
        std::optional<T> value;
        std::unique_ptr<HandlerBase> waiter;

        bool complete(std::optional<T> v, bool allowInline = false) {
            std::unique_ptr<HandlerBase> w;
            {
                std::lock_guard lock(mutex);
                if (completed) return false;
                completed = true;
                if (waiter) {
                    w = std::move(waiter);
                } else {
                    value = std::move(v);
                    return true;
                }
            }
            w->complete(std::move(v), allowInline);
            return true;
        }
    };

    // Completes the state with no value when the last completer goes away.
    struct CompleterCore {
        std::shared_ptr<State> state;
        ~CompleterCore() {
            if (state) state->complete(std::nullopt);
        }
    };

public:
    class Completer {
    public:
        // True for the call that completed it, false when it was already complete.
        bool complete(T value) const { return core_->state->complete(std::move(value)); }
        // Like complete(), but when this thread already runs the waiter's
        // executor the waiter resumes right here, before this call returns; a
        // hand-off saved on hot paths. The caller must not touch state after
        // the call that the resumed waiter may have changed.
        bool completeInline(T value) const { return core_->state->complete(std::move(value), true); }
        bool isCompleted() const {
            std::lock_guard lock(core_->state->mutex);
            return core_->state->completed;
        }

    private:
        friend class OneShot;
        explicit Completer(std::shared_ptr<State> s) : core_(std::make_shared<CompleterCore>()) {
            core_->state = std::move(s);
        }
        std::shared_ptr<CompleterCore> core_;
    };

    OneShot() : state_(std::make_shared<State>()) {}

    Completer completer() const { return Completer(state_); }

    // Suspends until completed; no value when every completer was dropped first.
    // Throws std::logic_error when called a second time (on this or a copy), which
    // would otherwise leave one of the two waiters suspended for ever.
    template <class Token = asio::use_awaitable_t<>>
    auto wait(Token&& token = {}) {
        {
            std::lock_guard lock(state_->mutex);
            if (state_->awaited) throw std::logic_error("OneShot::wait() called a second time");
            state_->awaited = true;
        }
        return asio::async_initiate<Token, void(std::optional<T>)>(
            [state = state_](auto handler) {
                std::optional<T> ready;
                {
                    std::lock_guard lock(state->mutex);
                    if (!state->completed) {
                        state->waiter = std::make_unique<Handler<decltype(handler)>>(std::move(handler));
                        return;
                    }
                    ready = std::move(state->value);
                }
                Handler<decltype(handler)>(std::move(handler)).complete(std::move(ready), false);
            },
            token);
    }

private:
    std::shared_ptr<State> state_;
};

}  // namespace vt
