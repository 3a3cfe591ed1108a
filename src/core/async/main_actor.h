#pragma once

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <functional>
#include <type_traits>
#include <variant>

#include "core/async/one_shot.h"

namespace vt {

// The executor of the main thread: everything the user interface and the
// keyboard manager own runs there. The application posts to the GUI thread;
// tests drive an io_context.
class MainActor {
public:
    virtual ~MainActor() = default;
    virtual void post(std::function<void()> work) = 0;
    virtual bool isMainThread() const = 0;
};

// A main actor backed by an io_context that its owner runs (tests, headless use).
class IoContextMainActor final : public MainActor {
public:
    explicit IoContextMainActor(asio::io_context& context) : context_(context) {}
    void post(std::function<void()> work) override { asio::post(context_, std::move(work)); }
    bool isMainThread() const override { return context_.get_executor().running_in_this_thread(); }
    asio::io_context& context() { return context_; }

private:
    asio::io_context& context_;
};

// Runs `work` on the main actor and resumes the awaiting coroutine on its own
// executor with the result; an exception thrown by `work` is rethrown there.
template <class F>
auto onMain(MainActor& main, F work) -> asio::awaitable<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    using Outcome = std::conditional_t<std::is_void_v<R>, std::variant<std::monostate, std::exception_ptr>,
                                       std::variant<R, std::exception_ptr>>;
    OneShot<Outcome> done;
    main.post([completer = done.completer(), work = std::move(work)]() mutable {
        try {
            if constexpr (std::is_void_v<R>) {
                work();
                completer.complete(Outcome{std::monostate{}});
            } else {
                completer.complete(Outcome{std::in_place_index<0>, work()});
            }
        } catch (...) {
            completer.complete(Outcome{std::current_exception()});
        }
    });
    auto outcome = co_await done.wait();
    if (!outcome) throw std::runtime_error("main actor dropped the work item");
    if (outcome->index() == 1) std::rethrow_exception(std::get<1>(*outcome));
    if constexpr (!std::is_void_v<R>) co_return std::move(std::get<0>(*outcome));
}

}  // namespace vt
