#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vt {

// The io_context that runs every actor's strand, with a small thread pool.
//
// Shutdown order. Serial queues complete their perform() calls by posting into
// the context, and a pool thread may be the one that stops it, so the context
// is taken down in this order, by stop() and the destructor:
//   1. stop the context and join the pool: no handler starts afterwards (a pool
//      thread that calls stop() is not joined by itself; it finishes the handler
//      it runs and the destructor joins it);
//   2. drain every serial queue of the process: work already submitted runs to
//      its end, and the completions it posts land in the stopped context, where
//      they are destroyed, never run;
//   3. destroy the context, which destroys the handlers still queued (coroutine
//      frames that were waiting) and its services.
// A queue still busy after kQueueDrainLimit (or the queue whose own work item
// destroys the runtime) could post later: the context is then kept until the
// process exits instead. Destroyed on a pool thread, the runtime leaves that
// thread to finish its handler, and the context goes when the thread is done.
// Everything made from the executor (actors' timers and sockets) goes before
// the runtime: stop the services first (D21), destroy them, then the runtime.
class Runtime {
public:
    // Two threads serve the actors; blocking work has its own serial queues.
    static constexpr unsigned kDefaultThreads = 2;
    // How long destruction waits for the serial queues; quitting as a whole is bounded to 5 s.
    static constexpr std::chrono::milliseconds kQueueDrainLimit{5000};

    explicit Runtime(unsigned threads = kDefaultThreads, std::chrono::milliseconds queueDrainLimit = kQueueDrainLimit);
    ~Runtime();  // stops, joins, drains the serial queues, then destroys the context
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& context() { return core_->context; }
    asio::any_io_executor executor() { return core_->context.get_executor(); }
    // Stops the context and joins the pool (step 1 above). Safe from any thread,
    // a pool thread included, and more than once.
    void stop();

private:
    struct Core {
        asio::io_context context;
        asio::executor_work_guard<asio::io_context::executor_type> guard{asio::make_work_guard(context)};
    };

    const std::chrono::milliseconds queueDrainLimit_;
    // Shared with the pool threads: a thread left running by a destructor on it keeps the context alive.
    std::shared_ptr<Core> core_;
    std::mutex mutex_;  // guards threads_ and core_->guard; never held while joining
    std::vector<std::thread> threads_;
};

}  // namespace vt
