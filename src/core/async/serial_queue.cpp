#include "core/async/serial_queue.h"

#include <pthread.h>

namespace vt {

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)) {
    thread_ = std::thread([this] { run(); });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) {
        if (isCurrent()) {
            thread_.detach();  // released from a work item of its own: let the thread finish by itself
        } else {
            thread_.join();
        }
    }
}

void SerialQueue::submit(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(work));
    }
    cv_.notify_one();
}

void SerialQueue::runSync(const std::function<void()>& work) {
    if (isCurrent()) {
        work();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool done = false;
    std::exception_ptr error;
    submit([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(doneMutex);
        done = true;
        doneCv.notify_one();
    });
    std::unique_lock lock(doneMutex);
    doneCv.wait(lock, [&] { return done; });
    if (error) std::rethrow_exception(error);
}

void SerialQueue::run() {
    // Thread names are limited to 15 characters; keep the end, which is the distinctive part.
    const std::string name = label_.size() > 15 ? label_.substr(label_.size() - 15) : label_;
    pthread_setname_np(pthread_self(), name.c_str());
    for (;;) {
        std::function<void()> item;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [this] { return stopping_ || !items_.empty(); });
            if (items_.empty()) return;  // stopping and drained
            item = std::move(items_.front());
            items_.pop_front();
        }
        try {
            item();
        } catch (...) {
            // A work item's failure must not take the queue down; perform() reports its own.
        }
    }
}

}  // namespace vt
