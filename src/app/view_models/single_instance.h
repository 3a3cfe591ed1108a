#pragma once

#include <functional>

namespace vt {

// One running application per user. The first start holds the instance lock
// for its whole life and hears later starts; a later start asks it to show its
// menu (or its fallback window) and leaves.
class SingleInstance {
public:
    virtual ~SingleInstance() = default;

    // Takes the lock when no other process of the user holds it; true when it did.
    virtual bool acquire() = 0;
    // The holder: `showRequested` runs, on a thread of the lock's own, each time
    // a later start asks; it should hop to the main actor and return.
    virtual void listen(std::function<void()> showRequested) = 0;
    // A later start: asks the holder to show itself; false when it did not answer.
    virtual bool askRunningInstanceToShow() = 0;
};

}  // namespace vt
