#pragma once

#include <asio/async_result.hpp>
#include <asio/associated_executor.hpp>
#include <asio/dispatch.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

namespace vt {

// A thread that runs submitted work items one at a time in submission order.
// Used for blocking work that must never run on an actor's strand (script
// execution, file logging, PDF rendering).
class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue();  // runs what is queued, then joins
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }

    // Queues `work` without waiting.
    void submit(std::function<void()> work);
    // Runs `work` on the queue after everything queued before it and waits for it.
    // Called from the queue's own thread it runs inline instead of deadlocking.
    void runSync(const std::function<void()>& work);
    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

    // Runs `work` on the queue and completes `token` with its result (or the
    // exception it threw) on the token's associated executor, exactly once. With
    // asio::use_awaitable the caller suspends without holding its executor.
    template <class F, class Token>
    auto perform(F work, Token&& token);

    // Waits until every queue of the process has run the work submitted to it
    // so far, or until `deadline`; false when one had not by then. The queue
    // whose thread calls this cannot wait for itself and counts as not drained.
    // Used by Runtime's shutdown (see runtime.h).
    static bool drainAll(std::chrono::steady_clock::time_point deadline);

private:
    // Owned jointly with the thread: the queue may be released by one of its own
    // work items (the last owner of a log writer, say), and the thread must then
    // finish its loop on state that is still alive.
    struct Shared {
        std::mutex mutex;
        std::condition_variable cv;
        std::deque<std::function<void()>> items;
        bool stopping = false;
        bool exited = false;  // the thread has left its loop: nothing queued from now on runs
        std::thread::id threadId;
    };
    static void run(std::shared_ptr<Shared> shared, std::string label);

    std::string label_;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

namespace detail {
template <class R>
struct PerformSignature {
    using type = void(std::exception_ptr, R);
};
template <>
struct PerformSignature<void> {
    using type = void(std::exception_ptr);
};
}  // namespace detail

template <class F, class Token>
auto SerialQueue::perform(F work, Token&& token) {
    using R = std::invoke_result_t<F>;
    using Sig = typename detail::PerformSignature<R>::type;
    return asio::async_initiate<Token, Sig>(
        [this](auto handler, F work) {
            auto executor = asio::get_associated_executor(handler);
            auto guard = asio::make_work_guard(executor);
            // The handler is move-only; keep it behind a shared pointer so the work item stays copyable.
            using H = decltype(handler);
            auto shared = std::make_shared<H>(std::move(handler));
            submit([shared, guard = std::move(guard), work = std::move(work)]() mutable {
                std::exception_ptr error;
                if constexpr (std::is_void_v<R>) {
                    try {
                        work();
                    } catch (...) {
                        error = std::current_exception();
                    }
                    auto ex = guard.get_executor();
                    asio::post(ex, [shared, error]() mutable { (*shared)(error); });
                } else {
                    R result{};
                    try {
                        result = work();
                    } catch (...) {
                        error = std::current_exception();
                    }
                    auto ex = guard.get_executor();
                    asio::post(ex, [shared, error, result = std::move(result)]() mutable {
                        (*shared)(error, std::move(result));
                    });
                }
                guard.reset();
            });
        },
        token, std::move(work));
}

}  // namespace vt
