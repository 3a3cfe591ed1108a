#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <concepts>
#include <optional>
#include <type_traits>
#include <typeinfo>

namespace vt::detail {

// The io_context under an executor of the kinds callers use (the context's
// own, a strand of it or an actor's strand, any of them behind
// any_io_executor); null for others.
template <class Executor>
asio::io_context* ioContextOf(const Executor& executor) {
    using ContextExecutor = asio::io_context::executor_type;
    if constexpr (requires {
                      { executor.context() } -> std::same_as<asio::io_context&>;
                  }) {
        return &executor.context();
    } else if constexpr (requires { executor.get_inner_executor(); }) {
        return ioContextOf(executor.get_inner_executor());
    } else if constexpr (std::is_same_v<Executor, asio::any_io_executor>) {
        // asio 1.22's target<T>() casts without checking the type; compare it first.
        const auto& type = executor.target_type();
        if (type == typeid(ContextExecutor)) return ioContextOf(*executor.template target<ContextExecutor>());
        if (type == typeid(asio::strand<ContextExecutor>))
            return ioContextOf(*executor.template target<asio::strand<ContextExecutor>>());
        if (type == typeid(asio::strand<asio::any_io_executor>))
            return ioContextOf(*executor.template target<asio::strand<asio::any_io_executor>>());
        return nullptr;
    } else {
        return nullptr;
    }
}

// Work counted on the caller's io_context while a perform() item runs. Letting
// it go touches nothing but that context's counter, so it is the item's last
// contact with the caller: the handler, the copies of its strand and the work's
// captures go first. Until then the caller's run() cannot return, so its context
// cannot end while the queue's thread still holds a piece of it or is still
// inside the post that completes it.
template <class Executor>
class CallerWork {
public:
    explicit CallerWork(const Executor& executor) {
        if (auto* context = ioContextOf(executor))
            context_.emplace(asio::make_work_guard(*context));
        else
            other_.emplace(asio::make_work_guard(executor));
    }

private:
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> context_;
    std::optional<asio::executor_work_guard<Executor>> other_;  // executors of other contexts
};

}  // namespace vt::detail
