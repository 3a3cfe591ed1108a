#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/async/main_actor.h"
#include "core/async/serial_queue.h"

namespace vt {

// An actor on a serial queue's thread of its own, for work that must run one item
// at a time away from the GUI thread and the strands (the input injector's calls,
// which wait for the display server). The thread starts with the first work item,
// so an application that is never used keeps no idle thread for it.
class QueueActor final : public MainActor {
public:
    explicit QueueActor(std::string label) : label_(std::move(label)) {}

    void post(std::function<void()> work) override { queue().submit(std::move(work)); }
    bool isMainThread() const override { return queue().isCurrent(); }

private:
    SerialQueue& queue() const {
        std::call_once(started_, [this] { queue_ = std::make_unique<SerialQueue>(label_); });
        return *queue_;
    }

    const std::string label_;
    mutable std::once_flag started_;
    mutable std::unique_ptr<SerialQueue> queue_;
};

}  // namespace vt
