#pragma once

#include <asio/awaitable.hpp>
#include <deque>
#include <memory>
#include <mutex>

#include "core/async/one_shot.h"

namespace vt {

// An asynchronous lock that hands out turns strictly in the order they were
// asked for: a release passes the turn straight to the longest waiter, so a
// newcomer never slips in between. A waiter resumes on its own executor. Safe
// from any thread.
//
// Waiting is not cancellable: a cancelled caller keeps its place and receives
// its turn like any other (it then usually gives it back at once), so the
// callers behind it are never stranded. When the lock goes while callers wait,
// the turns still pass on in order as the guards are released.
//
//     auto turn = co_await lock.lock();
//     ... one caller at a time here ...
//     // the turn passes on when `turn` goes
class FifoLock {
    struct State;

public:
    // One turn; released when it goes, or earlier through unlock().
    class Guard {
    public:
        Guard() = default;
        Guard(Guard&&) noexcept = default;
        Guard& operator=(Guard&& other) noexcept;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { unlock(); }

        bool ownsLock() const { return state_ != nullptr; }
        void unlock();

    private:
        friend class FifoLock;
        explicit Guard(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    FifoLock() : state_(std::make_shared<State>()) {}
    FifoLock(const FifoLock&) = delete;
    FifoLock& operator=(const FifoLock&) = delete;

    // Suspends until every earlier caller has released its turn.
    asio::awaitable<Guard> lock();
    // True when some caller holds a turn.
    bool isLocked() const;

private:
    struct State {
        std::mutex mutex;
        bool held = false;
        // The next holder receives the state itself, so the lock lives until the last turn ends.
        std::deque<OneShot<std::shared_ptr<State>>::Completer> waiters;
    };

    std::shared_ptr<State> state_;
};

}  // namespace vt
