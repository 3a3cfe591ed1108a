#include "core/async/runtime.h"

#include "core/async/serial_queue.h"
#include "core/log.h"

namespace vt {

namespace {
// Contexts that a busy serial queue may still post into; reachable until the process exits.
void keepUntilExit(std::shared_ptr<void> keep) {
    static auto* const mutex = new std::mutex;
    static auto* const kept = new std::vector<std::shared_ptr<void>>;
    std::lock_guard lock(*mutex);
    kept->push_back(std::move(keep));
}
}  // namespace

Runtime::Runtime(unsigned threads, std::chrono::milliseconds queueDrainLimit)
    : queueDrainLimit_(queueDrainLimit), core_(std::make_shared<Core>()) {
    if (threads == 0) threads = 1;
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([core = core_] { core->context.run(); });
}

Runtime::~Runtime() {
    stop();
    // What is left is this very thread, when the runtime goes from one of its own handlers.
    for (auto& t : threads_) {
        if (t.joinable()) t.detach();  // the thread holds the context until its handler is done
    }
    if (!SerialQueue::drainAll(std::chrono::steady_clock::now() + queueDrainLimit_)) {
        LogChannel::general().log(
            AppLogLevel::warning,
            "Runtime: A serial queue was still busy at shutdown; keeping the event loop until exit");
        keepUntilExit(core_);
    }
    core_.reset();
}

void Runtime::stop() {
    std::vector<std::thread> joining;
    {
        std::lock_guard lock(mutex_);
        core_->guard.reset();
        core_->context.stop();
        // Each thread is joined by exactly one caller; a pool thread leaves itself in place.
        for (auto& t : threads_) {
            if (t.joinable() && t.get_id() != std::this_thread::get_id()) joining.push_back(std::move(t));
        }
        std::erase_if(threads_, [](const std::thread& t) { return !t.joinable(); });
    }
    for (auto& t : joining) t.join();
}

}  // namespace vt
