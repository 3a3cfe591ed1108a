#pragma once

#include <asio/any_io_executor.hpp>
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
    // The holder: hears later starts on `executor`, with no thread of its own;
    // `showRequested` runs there each time one asks, and should hop to the main
    // actor and return. The executor's context must outlive the lock.
    virtual void listen(asio::any_io_executor executor, std::function<void()> showRequested) = 0;
    // A later start: asks the holder to show itself; false when it did not answer.
    virtual bool askRunningInstanceToShow() = 0;
};

}  // namespace vt
