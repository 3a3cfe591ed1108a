#include "core/async/fifo_lock.h"

#include <optional>
#include <utility>

namespace vt {

FifoLock::Guard& FifoLock::Guard::operator=(Guard&& other) noexcept {
    if (this != &other) {
        unlock();
        state_ = std::move(other.state_);
    }
    return *this;
}

void FifoLock::Guard::unlock() {
    auto state = std::move(state_);
    if (!state) return;
    std::optional<OneShot<std::shared_ptr<State>>::Completer> next;
    {
        std::lock_guard lock(state->mutex);
        if (state->waiters.empty()) {
            state->held = false;
            return;
        }
        next.emplace(std::move(state->waiters.front()));
        state->waiters.pop_front();
    }
    // Handed over without being freed in between: `held` stays set.
    next->complete(std::move(state));
}

asio::awaitable<FifoLock::Guard> FifoLock::lock() {
    OneShot<std::shared_ptr<State>> turn;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->held) {
            state_->held = true;
            co_return Guard(state_);
        }
        state_->waiters.push_back(turn.completer());
    }
    // Neither `this` nor the state is touched from here: the lock may be gone
    // when the turn comes, and a waiter holding the state would keep it alive
    // through its own place in the queue.
    auto handedOver = co_await turn.wait();
    co_return Guard(handedOver ? std::move(*handedOver) : nullptr);
}

bool FifoLock::isLocked() const {
    std::lock_guard lock(state_->mutex);
    return state_->held;
}

}  // namespace vt
