#pragma once

#include "core/async/caller_work.h"
#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/associated_executor.hpp>
#include <asio/dispatch.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <typeinfo>

namespace vt {

// Runs submitted work items one at a time in submission order, on a thread of
// its own. Used for blocking work that must never run on an actor's strand
// (script execution, file logging, PDF rendering). The thread exists only while
// there is work: it starts with the first item and ends after kIdleLinger
// without one, so an idle application keeps no thread per queue.
class SerialQueue {
public:
    // How long the thread waits for more work before it ends: a burst of items
    // (log lines, a poll's scripts) is served by one thread.
    static constexpr std::chrono::milliseconds kIdleLinger{2000};

    // How the queue's thread competes for a CPU. A background thread (SCHED_BATCH) never
    // preempts the thread that woke it nor any other on wake-up: work such as the file
    // log runs when a CPU is free, not in the middle of a phone's command.
    enum class Scheduling : std::uint8_t { normal, background };

    // With a batch delay, submit() does not wake the thread (it starts one when none runs): the
    // first item queued while the thread waits arms a timer, and the thread wakes once that long
    // after it to run everything queued by then. runSync(), drainAll() and the destructor still wake it at
    // once. Zero (the default) wakes it for every item.
    explicit SerialQueue(std::string label, std::chrono::milliseconds idleLinger = kIdleLinger,
                         Scheduling scheduling = Scheduling::normal,
                         std::chrono::milliseconds batchDelay = std::chrono::milliseconds{0});
    ~SerialQueue();  // runs what is queued, then waits for the thread to end
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }

    // Queues `work` without waiting; with a batch delay it runs within that delay.
    void submit(std::function<void()> work);
    // Runs `work` on the queue after everything queued before it and waits for it.
    // Called from the queue's own thread it runs inline instead of deadlocking.
    void runSync(const std::function<void()>& work);
    bool isCurrent() const;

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
        Shared() = default;
        Shared(const Shared&) = delete;
        Shared& operator=(const Shared&) = delete;
        ~Shared();
        // Batched queues only; called with the mutex held.
        void armTimer(bool urgent);

        std::string label;
        std::chrono::milliseconds idleLinger{};
        Scheduling scheduling = Scheduling::normal;
        std::chrono::milliseconds batchDelay{};
        int timerFd = -1;      // a timerfd when batched: the thread sleeps on it instead of `cv`
        bool waiting = false;  // batched: the thread sleeps until the timer fires; items need it armed
        bool armed = false;    // batched: the timer is set and has not fired
        std::mutex mutex;
        std::condition_variable cv;       // work queued, or stopping
        std::condition_variable stopped;  // the thread left its loop
        std::deque<std::function<void()>> items;
        bool stopping = false;
        bool exited = false;       // stopped and drained: nothing queued from now on runs
        bool running = false;      // a thread is in the loop (or starting)
        std::thread::id threadId;  // of the thread in the loop
    };
    // Queues `work` and wakes the thread as the queue asks, or at once when `urgent`.
    static void enqueue(const std::shared_ptr<Shared>& shared, std::function<void()> work, bool urgent);
    // The same with the mutex held; true when the caller must notify `cv` after releasing it.
    static bool enqueueLocked(const std::shared_ptr<Shared>& shared, std::function<void()> work, bool urgent);
    // Starts a thread when none runs; called with the mutex held.
    static void startThread(const std::shared_ptr<Shared>& shared);
    static void run(std::shared_ptr<Shared> shared);
    static void runItems(const std::shared_ptr<Shared>& shared, std::unique_lock<std::mutex>& lock);
    static void runBatched(const std::shared_ptr<Shared>& shared, std::unique_lock<std::mutex>& lock);

    std::string label_;
    std::shared_ptr<Shared> shared_;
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

template <class H, class F>
struct PerformOp {
    // Spelt out: clang 14 cannot make an aggregate from make_shared's parentheses.
    PerformOp(H h, F w) : handler(std::move(h)), work(std::move(w)) {}
    H handler;
    F work;
};

// Runs the work on the queue's thread and posts its outcome to the handler's
// executor. The handler is moved out and destroyed by the completion, on the caller's side.
template <class R, class Op>
void runPerformOp(std::shared_ptr<Op> op) {
    std::exception_ptr error;
    if constexpr (std::is_void_v<R>) {
        try {
            op->work();
        } catch (...) {
            error = std::current_exception();
        }
        asio::post(asio::get_associated_executor(op->handler), [op, error]() mutable {
            auto handler = std::move(op->handler);
            handler(error);
        });
    } else {
        R result{};
        try {
            result = op->work();
        } catch (...) {
            error = std::current_exception();
        }
        asio::post(asio::get_associated_executor(op->handler), [op, error, result = std::move(result)]() mutable {
            auto handler = std::move(op->handler);
            handler(error, std::move(result));
        });
    }
}
}  // namespace detail

template <class F, class Token>
auto SerialQueue::perform(F work, Token&& token) {
    using R = std::invoke_result_t<F>;
    using Sig = typename detail::PerformSignature<R>::type;
    return asio::async_initiate<Token, Sig>(
        [this](auto handler, F work) {
            using H = decltype(handler);
            detail::CallerWork callerWork(asio::get_associated_executor(handler));
            // The handler is move-only; keep it behind a shared pointer so the work item stays copyable.
            auto op = std::make_shared<detail::PerformOp<H, F>>(std::move(handler), std::move(work));
            submit([op = std::move(op), callerWork = std::move(callerWork)]() mutable {
                const auto held = std::move(callerWork);  // let go last, when this body ends
                detail::runPerformOp<R>(std::move(op));
            });
        },
        token, std::move(work));
}

}  // namespace vt
