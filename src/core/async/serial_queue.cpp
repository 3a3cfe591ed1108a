#include "core/async/serial_queue.h"

#include <pthread.h>

namespace vt {

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), shared_(std::make_shared<Shared>()) {
    thread_ = std::thread(&SerialQueue::run, shared_, label_);
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
    }
    shared_->cv.notify_all();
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
        std::lock_guard lock(shared_->mutex);
        shared_->items.push_back(std::move(work));
    }
    shared_->cv.notify_one();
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

void SerialQueue::run(std::shared_ptr<Shared> shared, std::string label) {
    // Thread names are limited to 15 characters; keep the end, which is the distinctive part.
    const std::string name = label.size() > 15 ? label.substr(label.size() - 15) : label;
    pthread_setname_np(pthread_self(), name.c_str());
    for (;;) {
        std::function<void()> item;
        {
            std::unique_lock lock(shared->mutex);
            shared->cv.wait(lock, [&] { return shared->stopping || !shared->items.empty(); });
            if (shared->items.empty()) return;  // stopping and drained
            item = std::move(shared->items.front());
            shared->items.pop_front();
        }
        try {
            item();
        } catch (...) {
            // A work item's failure must not take the queue down; perform() reports its own.
        }
    }
}

}  // namespace vt
