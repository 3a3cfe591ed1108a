#pragma once

#include "core/async/main_actor.h"

namespace vt {

// The application's main actor: work runs on the Qt GUI thread's event loop.
// Work posted after the loop has ended is dropped.
class QtMainActor final : public MainActor {
public:
    void post(std::function<void()> work) override;
    bool isMainThread() const override;
};

}  // namespace vt
