#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>

namespace vt {

// The time the presentation code waits on: the observation loop's sleeps and the
// setup preflight's deadline. Tests put a manual clock in its place so that no
// test waits for a real interval.
class AsyncClock {
public:
    virtual ~AsyncClock() = default;
    // Wall-clock time, for deadlines.
    virtual std::chrono::system_clock::time_point now() const = 0;
    // Sleeps on the calling coroutine's executor on a monotonic clock; false when
    // the calling task was cancelled before or during the sleep.
    virtual asio::awaitable<bool> sleep(std::chrono::nanoseconds duration) = 0;

    // The real clock (steady timer, no tolerance).
    static std::shared_ptr<AsyncClock> system();
};

}  // namespace vt
