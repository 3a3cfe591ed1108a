#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/async/main_actor.h"

namespace vt {

// An event loop on a thread of its own for the phones' data connections, so that
// a command is read and passed on while the shared loop writes slide images.
// The thread starts when the executor is first asked for, which is when the
// first data connection arrives: an application without a phone keeps no
// thread for it.
//
// As a MainActor it can also run the input injector's calls, so that a command
// read here reaches the display server without a hand-off to another thread:
// post() from the thread itself runs the work at once, from elsewhere queues it.
//
// Sockets and timers made on the executor must go before this object: stop
// the services that own them first, then destroy it.
class ConnectionThread final : public MainActor {
public:
    explicit ConnectionThread(std::string name);
    ~ConnectionThread() override;  // stops and joins; queued handlers are destroyed with the context
    ConnectionThread(const ConnectionThread&) = delete;
    ConnectionThread& operator=(const ConnectionThread&) = delete;

    // Starts the thread on the first call.
    asio::any_io_executor executor();
    // Whether the thread was started; for the idle figures and tests.
    bool isStarted() const;
    bool isCurrent() const { return std::this_thread::get_id() == threadId_; }
    // MainActor; post() starts the thread like executor().
    void post(std::function<void()> work) override;
    bool isMainThread() const override { return isCurrent(); }
    // Stops the loop and joins the thread: no handler runs afterwards. Safe more
    // than once; from the thread itself it only stops the loop.
    void stop();

private:
    const std::string name_;
    asio::io_context context_{1};  // one thread runs it
    mutable std::mutex mutex_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
    std::thread thread_;
    std::atomic<std::thread::id> threadId_{};
    bool stopped_ = false;
};

}  // namespace vt
