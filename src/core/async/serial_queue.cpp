#include "core/async/serial_queue.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/timerfd.h>
#include <unistd.h>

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

SerialQueue::Shared::~Shared() {
    if (timerFd >= 0) ::close(timerFd);
}

void SerialQueue::Shared::armTimer(bool urgent) {
    if (armed && !urgent) return;  // already due within the delay
    itimerspec due{};
    if (urgent) {
        due.it_value.tv_nsec = 1;  // zero would disarm
    } else {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(batchDelay).count();
        due.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        due.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    }
    ::timerfd_settime(timerFd, 0, &due, nullptr);
    armed = true;
}

SerialQueue::SerialQueue(std::string label, std::chrono::milliseconds idleLinger, Scheduling scheduling,
                         std::chrono::milliseconds batchDelay)
    : label_(std::move(label)), shared_(std::make_shared<Shared>()) {
    shared_->label = label_;
    shared_->idleLinger = idleLinger;
    shared_->scheduling = scheduling;
    if (batchDelay.count() > 0) {
        // Without a timer the queue wakes its thread for every item, as an unbatched one does.
        shared_->timerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
        if (shared_->timerFd >= 0) shared_->batchDelay = batchDelay;
    }
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::erase_if(r.queues, [](const std::weak_ptr<void>& q) { return q.expired(); });
    r.queues.push_back(shared_);
}

void SerialQueue::startThread(const std::shared_ptr<Shared>& shared) {
    if (shared->running || shared->exited) return;
    std::thread(&SerialQueue::run, shared).detach();
    shared->running = true;
    shared->waiting = shared->timerFd >= 0;  // a batched thread starts by waiting for the timer
}

bool SerialQueue::enqueueLocked(const std::shared_ptr<Shared>& shared, std::function<void()> work, bool urgent) {
    shared->items.push_back(std::move(work));
    startThread(shared);
    if (shared->timerFd < 0) return true;
    // A batched thread that is running items takes this one before it waits again.
    if (shared->waiting) shared->armTimer(urgent);
    return false;
}

void SerialQueue::enqueue(const std::shared_ptr<Shared>& shared, std::function<void()> work, bool urgent) {
    bool notify;
    {
        std::lock_guard lock(shared->mutex);
        notify = enqueueLocked(shared, std::move(work), urgent);
    }
    if (notify) shared->cv.notify_one();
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
        bool notify;
        {
            std::lock_guard lock(shared->mutex);
            if (shared->exited) continue;
            if (shared->threadId == std::this_thread::get_id()) {
                drained = false;
                continue;
            }
            notify = enqueueLocked(
                shared,
                [marker] {
                    std::lock_guard markerLock(marker->mutex);
                    marker->reached = true;
                    marker->cv.notify_all();
                },
                true);
        }
        if (notify) shared->cv.notify_one();
        std::unique_lock lock(marker->mutex);
        if (!marker->cv.wait_until(lock, deadline, [&] { return marker->reached; })) drained = false;
    }
    return drained;
}

SerialQueue::~SerialQueue() {
    std::unique_lock lock(shared_->mutex);
    shared_->stopping = true;
    shared_->cv.notify_all();
    if (shared_->waiting) shared_->armTimer(true);
    if (!shared_->running) {
        shared_->exited = true;
        return;
    }
    // Released from a work item of its own: the thread finishes by itself.
    if (shared_->threadId == std::this_thread::get_id()) return;
    shared_->stopped.wait(lock, [&] { return !shared_->running; });
}

void SerialQueue::submit(std::function<void()> work) { enqueue(shared_, std::move(work), false); }

void SerialQueue::runSync(const std::function<void()>& work) {
    if (isCurrent()) {
        work();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool done = false;
    std::exception_ptr error;
    enqueue(
        shared_,
        [&] {
            try {
                work();
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard lock(doneMutex);
            done = true;
            doneCv.notify_one();
        },
        true);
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
    if (shared->timerFd >= 0) {
        runBatched(shared, lock);
    } else {
        for (;;) {
            runItems(shared, lock);
            if (shared->stopping) break;
            // Ends after a while without work; a later submit starts a new thread.
            if (!shared->cv.wait_for(lock, shared->idleLinger,
                                     [&] { return shared->stopping || !shared->items.empty(); }))
                break;
        }
    }
    shared->running = false;
    shared->threadId = {};
    if (shared->stopping) shared->exited = true;
    shared->stopped.notify_all();
}

// Runs items until none is queued; returns with the mutex held and the queue empty.
void SerialQueue::runItems(const std::shared_ptr<Shared>& shared, std::unique_lock<std::mutex>& lock) {
    while (!shared->items.empty()) {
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
}

// While the thread waits, every queued item has the timer armed (enqueue() and the destructor
// see to it), so the thread sleeps on the timer alone and ends when the linger passes unarmed.
void SerialQueue::runBatched(const std::shared_ptr<Shared>& shared, std::unique_lock<std::mutex>& lock) {
    const int lingerMs = static_cast<int>(shared->idleLinger.count());
    for (;;) {
        bool idle = false;
        for (;;) {
            // Armed, it fires for sure; unarmed, the thread ends unless an item arms it meanwhile.
            const int timeoutMs = shared->armed ? -1 : lingerMs;
            lock.unlock();
            pollfd pfd{shared->timerFd, POLLIN, 0};
            const int ready = ::poll(&pfd, 1, timeoutMs);
            lock.lock();
            if (ready > 0) {
                std::uint64_t expirations = 0;
                (void)!::read(shared->timerFd, &expirations, sizeof expirations);
                shared->armed = false;
                break;
            }
            if (!shared->armed) {
                idle = true;
                break;
            }
        }
        shared->waiting = false;
        if (idle) return;
        runItems(shared, lock);
        if (shared->stopping) return;
        shared->waiting = true;
    }
}

}  // namespace vt
