#include "presentation/async_clock.h"

#include "core/async/task.h"

namespace vt {
namespace {

class SystemClock final : public AsyncClock {
public:
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
    asio::awaitable<bool> sleep(std::chrono::nanoseconds duration) override { co_return co_await sleepFor(duration); }
};

}  // namespace

std::shared_ptr<AsyncClock> AsyncClock::system() {
    static const auto clock = std::make_shared<SystemClock>();
    return clock;
}

}  // namespace vt
