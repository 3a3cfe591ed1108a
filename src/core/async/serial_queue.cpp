#include "core/async/serial_queue.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <vector>

namespace vt {

namespace {
// Every live queue of the process, for drainAll().
struct Registry {
    std::mutex mutex;
    std::vector<std::weak_ptr<void>> queues;
};
Registry& registry() {
    static auto* const r = new Registry;  // used by queues and runtimes that outlive static destruction
    return *r;
}
}  // namespace

SerialQueue::SerialQueue(std::string label, std::chrono::milliseconds idleLinger, Scheduling scheduling)
    : label_(std::move(label)), shared_(std::make_shared<Shared>()) {
    shared_->label = label_;
    shared_->idleLinger = idleLinger;
    shared_->scheduling = scheduling;
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::erase_if(r.queues, [](const std::weak_ptr<void>& q) { return q.expired(); });
    r.queues.push_back(shared_);
}

void SerialQueue::startThread(const std::shared_ptr<Shared>& shared) {
    if (shared->running || shared->exited) return;
    std::thread(&SerialQueue::run, shared).detach();
    shared->running = true;
}

bool SerialQueue::isCurrent() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->threadId == std::this_thread::get_id();
}

bool SerialQueue::drainAll(std::chrono::steady_clock::time_point deadline) {
    std::vector<std::shared_ptr<Shared>> live;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        for (const auto& q : r.queues)
            if (auto s = q.lock()) live.push_back(std::static_pointer_cast<Shared>(s));
    }
    struct Marker {
        std::mutex mutex;
        std::condition_variable cv;
        bool reached = false;
    };
    bool drained = true;
    for (const auto& shared : live) {
        auto marker = std::make_shared<Marker>();
        {
            std::lock_guard lock(shared->mutex);
            if (shared->exited) continue;
            if (shared->threadId == std::this_thread::get_id()) {
                drained = false;
                continue;
            }
            shared->items.push_back([marker] {
                std::lock_guard markerLock(marker->mutex);
                marker->reached = true;
                marker->cv.notify_all();
            });
            startThread(shared);
        }
        shared->cv.notify_one();
        std::unique_lock lock(marker->mutex);
        if (!marker->cv.wait_until(lock, deadline, [&] { return marker->reached; })) drained = false;
    }
    return drained;
}

SerialQueue::~SerialQueue() {
    std::unique_lock lock(shared_->mutex);
    shared_->stopping = true;
    shared_->cv.notify_all();
    if (!shared_->running) {
        shared_->exited = true;
        return;
    }
    // Released from a work item of its own: the thread finishes by itself.
    if (shared_->threadId == std::this_thread::get_id()) return;
    shared_->stopped.wait(lock, [&] { return !shared_->running; });
}

void SerialQueue::submit(std::function<void()> work) {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->items.push_back(std::move(work));
        startThread(shared_);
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

void SerialQueue::run(std::shared_ptr<Shared> shared) {
    // Thread names are limited to 15 characters; keep the end, which is the distinctive part.
    const std::string& label = shared->label;
    const std::string name = label.size() > 15 ? label.substr(label.size() - 15) : label;
    pthread_setname_np(pthread_self(), name.c_str());
    if (shared->scheduling == Scheduling::background) {
        // Allowed to any thread; a failure leaves the ordinary policy.
        const sched_param param{};
        pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);
    }
    std::unique_lock lock(shared->mutex);
    shared->threadId = std::this_thread::get_id();
    for (;;) {
        if (shared->items.empty()) {
            if (shared->stopping) break;
            // Ends after a while without work; a later submit starts a new thread.
            if (!shared->cv.wait_for(lock, shared->idleLinger,
                                     [&] { return shared->stopping || !shared->items.empty(); }))
                break;
            continue;
        }
        auto item = std::move(shared->items.front());
        shared->items.pop_front();
        lock.unlock();
        try {
            item();
        } catch (...) {
            // A work item's failure must not take the queue down; perform() reports its own.
        }
        item = nullptr;  // its captures go on this thread, before the queue may be declared idle
        lock.lock();
    }
    shared->running = false;
    shared->threadId = {};
    if (shared->stopping) shared->exited = true;
    shared->stopped.notify_all();
}

}  // namespace vt
