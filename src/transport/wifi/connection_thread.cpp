#include "transport/wifi/connection_thread.h"

#include <pthread.h>

#include <asio/dispatch.hpp>

namespace vt {

ConnectionThread::ConnectionThread(std::string name) : name_(std::move(name)) {}

ConnectionThread::~ConnectionThread() {
    stop();
    if (thread_.joinable()) thread_.detach();  // destroyed from its own handler
}

asio::any_io_executor ConnectionThread::executor() {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable() && !stopped_) {
        guard_.emplace(asio::make_work_guard(context_));
        thread_ = std::thread([this] {
            // Linux limits a thread's name to 15 characters.
            pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
            context_.run();
        });
        threadId_ = thread_.get_id();
    }
    return context_.get_executor();
}

void ConnectionThread::post(std::function<void()> work) {
    // On the thread itself the work runs at once: a command's keys go out inside
    // its delivery, before its log lines and before the next read is armed.
    asio::dispatch(executor(), std::move(work));
}

bool ConnectionThread::isStarted() const {
    std::lock_guard lock(mutex_);
    return threadId_ != std::thread::id();
}

void ConnectionThread::stop() {
    std::thread joining;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        guard_.reset();
        context_.stop();
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) joining = std::move(thread_);
    }
    if (joining.joinable()) joining.join();
}

}  // namespace vt
