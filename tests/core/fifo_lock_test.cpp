#include "core/async/fifo_lock.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <future>
#include <memory>
#include <vector>

#include "core/async/runtime.h"
#include "core/async/task.h"
#include "support/wait.h"

namespace vt {
namespace {

// Lets every coroutine that is ready on a single-threaded context run up to its next suspension.
asio::awaitable<void> letOthersRun(int rounds = 4) {
    for (int i = 0; i < rounds; ++i) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

// Takes a turn, records `name`, and gives the turn back after letting others run.
asio::awaitable<void> takeTurn(FifoLock& lock, std::vector<std::string>& order, std::string name) {
    auto turn = co_await lock.lock();
    order.push_back(std::move(name));
    co_await letOthersRun();
}

TEST(FifoLockTest, TurnsGoInTheOrderAskedAndANewcomerNeverSlipsInAtARelease) {
    asio::io_context io;
    FifoLock lock;
    std::vector<std::string> order;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto first = co_await lock.lock();
            order.push_back("first");
            for (const char* name : {"a", "b", "c"}) asio::co_spawn(io, takeTurn(lock, order, name), asio::detached);
            co_await letOthersRun();  // a, b and c are queued
            first.unlock();
            // Free for an instant only if the release did not hand the turn over.
            co_await takeTurn(lock, order, "newcomer");
        },
        asio::detached);
    io.run();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "a", "b", "c", "newcomer"}));
    EXPECT_FALSE(lock.isLocked());
}

TEST(FifoLockTest, ACancelledWaiterKeepsItsPlaceAndTheOnesBehindItStillGetTheirTurn) {
    asio::io_context io;
    FifoLock lock;
    std::vector<std::string> order;
    bool cancelledSawItsCancellation = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto holder = co_await lock.lock();
            auto cancelled = Task::spawn(io.get_executor(), [&]() -> asio::awaitable<void> {
                auto turn = co_await lock.lock();
                order.push_back("cancelled");
                cancelledSawItsCancellation = co_await isCancelled();
            });
            asio::co_spawn(io, takeTurn(lock, order, "behind"), asio::detached);
            co_await letOthersRun();
            cancelled.cancel();
            co_await letOthersRun();
            EXPECT_TRUE(order.empty()) << "a cancellation does not hand out a turn early";
            holder.unlock();
        },
        asio::detached);
    io.run();
    EXPECT_EQ(order, (std::vector<std::string>{"cancelled", "behind"}));
    EXPECT_TRUE(cancelledSawItsCancellation);
    EXPECT_FALSE(lock.isLocked());
}

TEST(FifoLockTest, TurnsStillPassOnInOrderWhenTheLockGoesWhileCallersWait) {
    asio::io_context io;
    auto lock = std::make_unique<FifoLock>();
    std::vector<std::string> order;
    std::vector<bool> owned;
    auto waiter = [&](std::string name) -> asio::awaitable<void> {
        auto turn = co_await lock->lock();
        owned.push_back(turn.ownsLock());
        order.push_back(std::move(name));
        co_await letOthersRun();
    };
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto holder = co_await lock->lock();
            asio::co_spawn(io, waiter("a"), asio::detached);
            asio::co_spawn(io, waiter("b"), asio::detached);
            co_await letOthersRun();
            lock.reset();
            holder.unlock();
        },
        asio::detached);
    io.run();  // returns only when nobody is left waiting
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(owned, (std::vector<bool>{true, true}));
}

TEST(FifoLockTest, NoTurnIsLostOrSharedAcrossThreads) {
    Runtime runtime(4);
    FifoLock lock;
    constexpr int kCallers = 16;
    constexpr int kRounds = 200;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    int count = 0;  // guarded by the lock alone
    std::vector<std::future<void>> done;
    for (int i = 0; i < kCallers; ++i) {
        done.push_back(asio::co_spawn(
            runtime.executor(),
            [&]() -> asio::awaitable<void> {
                for (int round = 0; round < kRounds; ++round) {
                    auto turn = co_await lock.lock();
                    if (inside.fetch_add(1) != 0) overlapped = true;
                    ++count;
                    // Released on another thread than the next holder resumes on, now and then.
                    if (round % 3 == 0) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
                    inside.fetch_sub(1);
                }
            },
            asio::use_future));
    }
    for (auto& future : done) ASSERT_EQ(future.wait_for(test::kWaitTimeout), std::future_status::ready);
    EXPECT_FALSE(overlapped.load());
    EXPECT_EQ(count, kCallers * kRounds);
    EXPECT_FALSE(lock.isLocked());
}

}  // namespace
}  // namespace vt
