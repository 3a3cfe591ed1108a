#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>

#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/async/actor.h"
#include "core/async/main_actor.h"
#include "core/async/one_shot.h"
#include "core/async/runtime.h"
#include "core/async/serial_queue.h"
#include "core/async/task.h"
#include "support/log_capture.h"
#include "support/wait.h"

namespace vt {
namespace {

using namespace std::chrono_literals;

// Runs `body` on `executor` and blocks the test thread until it finishes.
template <class F>
auto runBlocking(const asio::any_io_executor& executor, F body) {
    return asio::co_spawn(executor, std::move(body), asio::use_future).get();
}

// An actor whose handlers record whether another handler was inside at the same time.
class CountingActor : public Actor {
public:
    using Actor::Actor;

    asio::awaitable<void> touch() {
        co_await onActor([this]() -> asio::awaitable<void> {
            if (inside_.exchange(true)) overlapped_ = true;
            ++count_;
            std::this_thread::yield();
            inside_ = false;
            co_return;
        });
    }
    // Awaits `other`, which calls back into this actor.
    asio::awaitable<int> askPartner(CountingActor& other) {
        co_return co_await onActor([this, &other]() -> asio::awaitable<int> {
            ++count_;
            co_await other.callBack(*this);
            co_return count_;
        });
    }
    asio::awaitable<void> callBack(CountingActor& caller) {
        co_await onActor([&caller]() -> asio::awaitable<void> { co_await caller.touch(); });
    }

    int count() const { return count_; }
    bool overlapped() const { return overlapped_; }

private:
    std::atomic<bool> inside_{false};
    bool overlapped_ = false;
    int count_ = 0;
};

TEST(ActorTest, HandlersNeverOverlapUnderLoadFromSeveralThreads) {
    Runtime runtime(4);
    CountingActor actor(runtime.executor());
    constexpr int kCallers = 8, kCallsEach = 500;
    std::vector<std::future<void>> done;
    for (int c = 0; c < kCallers; ++c) {
        done.push_back(asio::co_spawn(
            runtime.executor(),
            [&]() -> asio::awaitable<void> {
                for (int i = 0; i < kCallsEach; ++i) co_await actor.touch();
            },
            asio::use_future));
    }
    for (auto& f : done) f.get();
    EXPECT_FALSE(actor.overlapped());
    EXPECT_EQ(actor.count(), kCallers * kCallsEach);
}

TEST(ActorTest, ReentrantCallBackDoesNotDeadlock) {
    Runtime runtime(2);
    CountingActor a(runtime.executor()), b(runtime.executor());
    auto future = asio::co_spawn(runtime.executor(), a.askPartner(b), asio::use_future);
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready) << "A awaiting B that calls A deadlocked";
    EXPECT_EQ(future.get(), 2);  // A's own step and B's call back into A
}

TEST(ActorTest, ResumesTheCallerOnItsOwnExecutor) {
    Runtime runtime(2);
    CountingActor actor(runtime.executor());
    auto callerStrand = asio::make_strand(runtime.executor());
    const bool backOnCaller = runBlocking(callerStrand, [&]() -> asio::awaitable<bool> {
        co_await actor.touch();
        co_return callerStrand.running_in_this_thread() && !actor.isOnActor();
    });
    EXPECT_TRUE(backOnCaller);
}

// An actor whose body throws on the strand.
class FailingBodyActor : public Actor {
public:
    using Actor::Actor;

    asio::awaitable<int> fail() {
        auto body = []() -> asio::awaitable<int> {
            throw std::runtime_error("boom");
            co_return 0;
        };
        co_return co_await onActor(std::move(body));
    }
};

// A caller that can never be cancelled (spawned with no slot) and a task's, which
// can, enter the strand by different ways; both get the body's exception back on
// their own executor.
TEST(ActorTest, TheBodysExceptionReachesTheCallerOnItsOwnExecutor) {
    Runtime runtime(2);
    FailingBodyActor actor(runtime.executor());
    auto callerStrand = asio::make_strand(runtime.executor());
    const auto call = [&]() -> asio::awaitable<bool> {
        try {
            co_await actor.fail();
        } catch (const std::runtime_error& e) {
            co_return std::string(e.what()) == "boom" && callerStrand.running_in_this_thread() && !actor.isOnActor();
        }
        co_return false;
    };
    EXPECT_TRUE(runBlocking(callerStrand, call)) << "caller with no cancellation slot";
    std::promise<bool> fromTask;
    Task::spawn(callerStrand, [&]() -> asio::awaitable<void> { fromTask.set_value(co_await call()); });
    auto future = fromTask.get_future();
    ASSERT_EQ(future.wait_for(test::kWaitTimeout), std::future_status::ready);
    EXPECT_TRUE(future.get()) << "caller in a task";
}

// An actor whose body waits until it is cancelled, and records where its cancellation handler ran.
class WaitingActor : public Actor {
public:
    using Actor::Actor;

    // Sleeps for an hour on the strand; false once cancelled.
    asio::awaitable<bool> sleepLong() {
        co_return co_await onActor(
            []() -> asio::awaitable<bool> { co_return co_await sleepFor(std::chrono::hours(1)); });
    }
    // Suspends until its cancellation handler runs; true when that handler ran on the strand.
    asio::awaitable<bool> awaitCancellation() {
        co_return co_await onActor([this]() -> asio::awaitable<bool> {
            OneShot<bool> cancelled;
            auto slot = (co_await asio::this_coro::cancellation_state).slot();
            slot.assign([this, c = cancelled.completer()](asio::cancellation_type) { c.complete(isOnActor()); });
            entered = true;
            co_return (co_await cancelled.wait()).value_or(false);
        });
    }
    std::atomic<bool> entered{false};
};

TEST(ActorTest, ACallersCancellationRunsTheBodysHandlersOnTheActorsStrand) {
    Runtime runtime(3);
    WaitingActor actor(runtime.executor());
    std::promise<bool> onStrand;
    auto task = Task::spawn(runtime.executor(),
                            [&]() -> asio::awaitable<void> { onStrand.set_value(co_await actor.awaitCancellation()); });
    ASSERT_TRUE(test::waitUntil([&] { return actor.entered.load(); }));
    task.cancel();
    auto future = onStrand.get_future();
    ASSERT_EQ(future.wait_for(test::kWaitTimeout), std::future_status::ready);
    EXPECT_TRUE(future.get()) << "the body's cancellation handler ran on the caller's thread";
}

TEST(ActorTest, EveryCancelledCallerEndsUnderLoad) {
    // Three pool threads and a cancel for each of many callers: a cancellation that
    // ran beside the body on another thread used to lose wake-ups (and race).
    constexpr int kTasks = 400;
    Runtime runtime(3);
    WaitingActor actor(runtime.executor());
    std::atomic<int> started{0}, finished{0}, sawCancel{0};
    std::vector<Task> tasks;
    for (int i = 0; i < kTasks; ++i) {
        tasks.push_back(Task::spawn(runtime.executor(), [&]() -> asio::awaitable<void> {
            ++started;
            const bool slept = co_await actor.sleepLong();
            if (!slept) ++sawCancel;
            ++finished;
        }));
    }
    // Cancels land at every stage: before the call, while the body starts, while it sleeps.
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        if (i % 50 == 0) test::waitUntil([&] { return started.load() > static_cast<int>(i) / 2; });
        tasks[i].cancel();
    }
    EXPECT_TRUE(test::waitUntil([&] { return finished.load() == kTasks; }))
        << finished.load() << " of " << kTasks << " cancelled callers finished";
    EXPECT_EQ(sawCancel.load(), finished.load());
}

TEST(ActorTest, ACancellationThatCameBeforeTheCallReachesTheBody) {
    Runtime runtime(2);
    WaitingActor actor(runtime.executor());
    OneShot<bool> gate;
    std::promise<bool> slept;
    auto task = Task::spawn(runtime.executor(), [&]() -> asio::awaitable<void> {
        co_await gate.wait();  // the cancel arrives while the task waits here, outside the actor
        slept.set_value(co_await actor.sleepLong());
    });
    // Both go to the task's strand from this thread, so the cancel arrives first.
    task.cancel();
    gate.completer().complete(true);
    auto future = slept.get_future();
    ASSERT_EQ(future.wait_for(test::kWaitTimeout), std::future_status::ready) << "the body slept through the cancel";
    EXPECT_FALSE(future.get());
}

TEST(OneShotTest, CompletesExactlyOnce) {
    asio::io_context io;
    OneShot<int> shot;
    auto completer = shot.completer();
    EXPECT_TRUE(completer.complete(1));
    EXPECT_FALSE(completer.complete(2));
    std::optional<int> got;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { got = co_await shot.wait(); }, asio::detached);
    io.run();
    EXPECT_EQ(got, 1);
}

TEST(OneShotTest, WaiterSuspendedBeforeCompletionFromAnotherThread) {
    Runtime runtime(1);
    OneShot<std::string> shot;
    auto result = asio::co_spawn(runtime.executor(), shot.wait(), asio::use_future);
    std::thread([c = shot.completer()] {
        std::this_thread::sleep_for(10ms);
        c.complete("done");
    }).join();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(result.get(), "done");
}

TEST(OneShotTest, DroppingTheLastCompleterCompletesWithNoValue) {
    Runtime runtime(1);
    OneShot<int> shot;
    auto result = asio::co_spawn(runtime.executor(), shot.wait(), asio::use_future);
    {
        auto c1 = shot.completer();
        auto c2 = c1;  // copies share one completion
    }
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(result.get(), std::nullopt);
}

TEST(OneShotTest, CompletionRacesFromManyThreadsDeliverOneValue) {
    for (int round = 0; round < 50; ++round) {
        Runtime runtime(1);
        OneShot<int> shot;
        auto result = asio::co_spawn(runtime.executor(), shot.wait(), asio::use_future);
        std::atomic<int> winners{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t, c = shot.completer()] { winners += c.complete(t) ? 1 : 0; });
        for (auto& t : threads) t.join();
        ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
        EXPECT_TRUE(result.get().has_value());
        EXPECT_EQ(winners.load(), 1);
    }
}

TEST(OneShotTest, CompleteInlineResumesTheWaiterBeforeReturningOnlyOnItsOwnExecutor) {
    asio::io_context io;
    auto strand = asio::make_strand(io);
    OneShot<int> shot;
    std::vector<std::string> order;
    asio::co_spawn(
        strand,
        [&]() -> asio::awaitable<void> {
            const auto v = co_await shot.wait();
            order.push_back("resumed " + std::to_string(v.value_or(-1)));
        },
        asio::detached);
    asio::post(strand, [&, c = shot.completer()] {
        c.completeInline(7);
        order.push_back("after complete");
    });
    io.run();
    EXPECT_EQ(order, (std::vector<std::string>{"resumed 7", "after complete"}));

    // From outside the waiter's executor it is handed over as usual.
    asio::io_context io2;
    OneShot<int> other;
    bool resumed = false;
    asio::co_spawn(
        io2,
        [&]() -> asio::awaitable<void> {
            co_await other.wait();
            resumed = true;
        },
        asio::detached);
    io2.poll();
    other.completer().completeInline(1);
    EXPECT_FALSE(resumed);
    io2.run();
    EXPECT_TRUE(resumed);
}

// Watches the copies of a caller's executor that are dropped away from the
// caller's thread after its run() has returned.
struct ExecutorCopyProbe {
    std::thread::id callerThread = std::this_thread::get_id();
    std::atomic<bool> runReturned{false};
    std::atomic<int> droppedAfterRun{0};
};

// An executor of the context's own kind. A copy dropped on another thread
// lingers there a little, as a busy thread would, and notes whether the
// caller's run() returned meanwhile: the context may be gone by then.
class ProbedExecutor {
public:
    ProbedExecutor(asio::io_context& io, std::shared_ptr<ExecutorCopyProbe> probe)
        : io_(&io), probe_(std::move(probe)) {}
    ProbedExecutor(const ProbedExecutor&) = default;
    ProbedExecutor(ProbedExecutor&&) noexcept = default;
    ProbedExecutor& operator=(const ProbedExecutor&) = default;
    ProbedExecutor& operator=(ProbedExecutor&&) noexcept = default;
    ~ProbedExecutor() {
        if (!probe_ || std::this_thread::get_id() == probe_->callerThread) return;
        test::waitUntil([&] { return probe_->runReturned.load(); }, 20ms);
        if (probe_->runReturned) ++probe_->droppedAfterRun;
    }
    asio::io_context& context() const noexcept { return *io_; }
    void on_work_started() const noexcept { io_->get_executor().on_work_started(); }
    void on_work_finished() const noexcept { io_->get_executor().on_work_finished(); }
    template <class F, class A>
    void dispatch(F&& f, const A& a) const {
        io_->get_executor().dispatch(std::forward<F>(f), a);
    }
    template <class F, class A>
    void post(F&& f, const A& a) const {
        io_->get_executor().post(std::forward<F>(f), a);
    }
    template <class F, class A>
    void defer(F&& f, const A& a) const {
        io_->get_executor().defer(std::forward<F>(f), a);
    }
    friend bool operator==(const ProbedExecutor& a, const ProbedExecutor& b) noexcept { return a.io_ == b.io_; }
    friend bool operator!=(const ProbedExecutor& a, const ProbedExecutor& b) noexcept { return !(a == b); }

private:
    asio::io_context* io_;
    std::shared_ptr<ExecutorCopyProbe> probe_;
};

// A completer on another thread drops its copies of the waiter's executor (a
// strand's refer to its context's service) before the waiter's run() can
// return, so that the caller may end its io_context as soon as run() returns.
TEST(OneShotTest, ACompleterOnAnotherThreadLetsGoBeforeTheWaitersRunCanReturn) {
    for (int round = 0; round < 5; ++round) {
        auto probe = std::make_shared<ExecutorCopyProbe>();
        std::optional<int> got;
        std::optional<std::thread> completing;
        {
            asio::io_context io;
            OneShot<int> shot;
            shot.wait(asio::bind_executor(ProbedExecutor(io, probe), [&](std::optional<int> value) { got = value; }));
            completing.emplace([c = shot.completer(), round] { c.complete(round); });
            io.run();
            probe->runReturned = true;
        }
        completing->join();
        EXPECT_EQ(got, round);
        EXPECT_EQ(probe->droppedAfterRun.load(), 0) << "round " << round;
    }
}

TEST(OneShotTest, ASecondWaitIsAnErrorAndTheFirstWaiterStillGetsTheValue) {
    asio::io_context io;
    OneShot<int> shot;
    std::optional<int> first;
    bool secondRefused = false;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { first = co_await shot.wait(); }, asio::detached);
    asio::co_spawn(
        io,
        [&, copy = shot]() mutable -> asio::awaitable<void> {
            try {
                co_await copy.wait();  // a copy shares the one completion, and its one waiter
            } catch (const std::logic_error&) {
                secondRefused = true;
            }
        },
        asio::detached);
    io.poll();
    shot.completer().complete(4);
    io.run();
    EXPECT_TRUE(secondRefused);
    EXPECT_EQ(first, 4);
}

// An actor with a detached task that throws.
class ThrowingActor : public Actor, public std::enable_shared_from_this<ThrowingActor> {
public:
    using Actor::Actor;
    void startFailingTask(bool reportOnError) {
        auto fail = [](ThrowingActor&) -> asio::awaitable<void> {
            co_await asio::post(asio::use_awaitable);
            throw std::runtime_error("boom");
        };
        if (!reportOnError) {
            spawnOnWeakActor(weak_from_this(), fail);
            return;
        }
        spawnOnWeakActor(weak_from_this(), fail,
                         ReportEscapedError("ThrowingActor: Receive loop", LogChannel::transport(),
                                            [weak = weak_from_this()](std::exception_ptr) {
                                                if (auto self = weak.lock()) {
                                                    self->closedOnStrand = self->isOnActor();
                                                    self->closed = true;
                                                }
                                            }));
    }
    std::atomic<bool> closed{false};
    bool closedOnStrand = false;
};

TEST(DetachedTest, AnEscapedExceptionIsLoggedAndEndsItsWorkOnTheStrand) {
    test::LogCapture logs;
    Runtime runtime(2);
    auto actor = std::make_shared<ThrowingActor>(runtime.executor());
    actor->startFailingTask(true);
    ASSERT_TRUE(test::waitUntil([&] { return actor->closed.load(); }));
    EXPECT_TRUE(actor->closedOnStrand);
    EXPECT_TRUE(logs.hasExact(AppLogLevel::error, LogChannel::transport(),
                              "ThrowingActor: Receive loop ended with an unhandled error exception=boom"))
        << logs.dump();

    // Without a handler of its own, a detached task is still logged.
    actor->startFailingTask(false);
    EXPECT_TRUE(test::waitUntil([&] {
        return logs.hasExact(AppLogLevel::error, LogChannel::general(),
                             "Actor task ended with an unhandled error exception=boom");
    })) << logs.dump();

    std::promise<void> reported;
    Task::spawn(
        runtime.executor(),
        []() -> asio::awaitable<void> {
            throw std::logic_error("bad state");
            co_return;
        },
        ReportEscapedError("Retry task", LogChannel::network(), [&](std::exception_ptr) { reported.set_value(); }));
    ASSERT_EQ(reported.get_future().wait_for(test::kWaitTimeout), std::future_status::ready);
    EXPECT_TRUE(logs.hasExact(AppLogLevel::error, LogChannel::network(),
                              "Retry task ended with an unhandled error exception=bad state"))
        << logs.dump();
}

TEST(RuntimeTest, ShutdownWaitsForQueuedWorkAndNeverRunsItsLateCompletion) {
    SerialQueue queue("test.shutdown");
    auto runtime = std::make_unique<Runtime>(1, std::chrono::minutes(1));
    std::atomic<bool> started{false}, workDone{false}, resumed{false};
    asio::co_spawn(
        runtime->executor(),
        [&]() -> asio::awaitable<void> {
            co_await queue.perform(
                [&] {
                    started = true;
                    std::this_thread::sleep_for(100ms);  // still running while the runtime goes
                    workDone = true;
                },
                asio::use_awaitable);
            resumed = true;
        },
        asio::detached);
    ASSERT_TRUE(test::waitUntil([&] { return started.load(); }));
    runtime.reset();  // its completion would post into a freed context had the runtime not waited
    EXPECT_TRUE(workDone.load());
    EXPECT_FALSE(resumed.load());
}

TEST(RuntimeTest, AQueueBusyPastTheLimitKeepsTheContextAlive) {
    test::LogCapture logs;
    SerialQueue queue("test.stuck");
    std::promise<void> gate;
    auto runtime = std::make_unique<Runtime>(1, 20ms);
    std::atomic<bool> started{false};
    asio::co_spawn(
        runtime->executor(),
        [&, open = gate.get_future().share()]() -> asio::awaitable<void> {
            co_await queue.perform(
                [&, open] {
                    started = true;
                    open.wait();
                },
                asio::use_awaitable);
        },
        asio::detached);
    ASSERT_TRUE(test::waitUntil([&] { return started.load(); }));
    runtime.reset();
    gate.set_value();
    queue.runSync([] {});  // the completion has been posted into the kept context
    EXPECT_TRUE(logs.hasExact(AppLogLevel::warning, LogChannel::general(),
                              "Runtime: A serial queue was still busy at shutdown; keeping the event loop until exit"))
        << logs.dump();
}

TEST(RuntimeTest, StopFromAPoolThreadLetsItsHandlerFinishBeforeTheContextGoes) {
    auto runtime = std::make_unique<Runtime>(2);
    std::atomic<bool> stopped{false}, handlerDone{false};
    asio::post(runtime->executor(), [&, rt = runtime.get()] {
        rt->stop();
        stopped = true;
        std::this_thread::sleep_for(50ms);  // the rest of the handler, then the way back into the context
        handlerDone = true;
    });
    ASSERT_TRUE(test::waitUntil([&] { return stopped.load(); }));
    runtime.reset();
    EXPECT_TRUE(handlerDone.load()) << "the runtime went while its stopping thread was still inside it";
}

TEST(RuntimeTest, TheLastOwnerMayReleaseItFromAPoolThread) {
    auto runtime = std::make_shared<Runtime>(2);
    std::atomic<bool> released{false};
    std::promise<void> ownerGone;
    asio::post(runtime->executor(), [keep = runtime, &released, gone = ownerGone.get_future().share()]() mutable {
        gone.wait();
        keep.reset();  // the destructor runs here, on a pool thread
        released = true;
    });
    runtime.reset();
    ownerGone.set_value();
    EXPECT_TRUE(test::waitUntil([&] { return released.load(); }));
}

TEST(SerialQueueTest, KeepsSubmissionOrderAcrossThreads) {
    SerialQueue queue("test.order");
    std::vector<int> seen;
    for (int i = 0; i < 1000; ++i) queue.submit([&seen, i] { seen.push_back(i); });
    queue.runSync([] {});
    ASSERT_EQ(seen.size(), 1000u);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(seen[i], i);
}

TEST(SerialQueueTest, AWorkItemMayHoldTheLastReferenceToItsQueue) {
    // As when a replaced log writer's last owner is a line still queued on it.
    std::promise<void> released;
    auto queue = std::make_shared<SerialQueue>("test.self-release");
    queue->submit([keep = queue, gate = released.get_future().share()] { gate.wait(); });
    std::weak_ptr<SerialQueue> weak = queue;
    queue.reset();
    released.set_value();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!weak.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(weak.expired());
    std::this_thread::sleep_for(20ms);  // the detached thread finishes its loop on state it still owns
}

TEST(SerialQueueTest, RunSyncWaitsForEarlierWorkAndRunsInlineOnItsOwnThread) {
    SerialQueue queue("test.sync");
    std::atomic<bool> slowDone{false};
    queue.submit([&] {
        std::this_thread::sleep_for(20ms);
        slowDone = true;
    });
    bool nestedRan = false;
    queue.runSync([&] {
        EXPECT_TRUE(slowDone.load());
        queue.runSync([&] { nestedRan = true; });  // would deadlock if it queued
    });
    EXPECT_TRUE(nestedRan);
}

TEST(SerialQueueTest, PerformRunsOnTheQueueAndResumesTheCallerWithValueOrError) {
    Runtime runtime(2);
    SerialQueue queue("test.perform");
    auto caller = asio::make_strand(runtime.executor());
    const auto outcome = runBlocking(caller, [&]() -> asio::awaitable<std::pair<bool, bool>> {
        const bool ranOnQueue = co_await queue.perform([&] { return queue.isCurrent(); }, asio::use_awaitable);
        bool rethrown = false;
        try {
            co_await queue.perform([]() -> int { throw std::runtime_error("boom"); }, asio::use_awaitable);
        } catch (const std::runtime_error& e) {
            rethrown = std::string(e.what()) == "boom" && caller.running_in_this_thread();
        }
        co_return std::make_pair(ranOnQueue, rethrown);
    });
    EXPECT_TRUE(outcome.first);
    EXPECT_TRUE(outcome.second);
}

TEST(SerialQueueTest, PerformKeepsOrderAndFreesTheCallersExecutorWhileWaiting) {
    Runtime runtime(1);  // one thread: a blocked executor would stall the ticker below
    SerialQueue queue("test.free");
    std::atomic<int> ticks{0};
    asio::co_spawn(
        runtime.executor(),
        [&]() -> asio::awaitable<void> {
            for (int i = 0; i < 5; ++i) {
                co_await sleepFor(1ms);
                ++ticks;
            }
        },
        asio::detached);
    std::vector<int> order;
    runBlocking(runtime.executor(), [&]() -> asio::awaitable<void> {
        co_await queue.perform(
            [&] {
                while (ticks.load() < 5) std::this_thread::sleep_for(1ms);
                order.push_back(1);
            },
            asio::use_awaitable);
        co_await queue.perform([&] { order.push_back(2); }, asio::use_awaitable);
    });
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

// With no linger the thread ends as soon as the queue is empty, so every
// submit below races the end of the previous thread: nothing may be lost, run
// twice, run out of order or run beside another item. A batched queue races
// its timer besides.
class SerialQueueRestartTest : public ::testing::TestWithParam<std::chrono::milliseconds> {};
INSTANTIATE_TEST_SUITE_P(BatchDelays, SerialQueueRestartTest, ::testing::Values(0ms, 1ms));

TEST_P(SerialQueueRestartTest, WorkSubmittedWhileItsThreadEndsRunsOnANewOneInOrder) {
    SerialQueue queue("test.restart", 0ms, SerialQueue::Scheduling::normal, GetParam());
    std::vector<int> seen;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 300; ++i) {
        queue.submit([&, i] {
            if (running.fetch_add(1) != 0) overlapped = true;
            seen.push_back(i);
            running.fetch_sub(1);
        });
        if (i % 3 == 0) {
            bool current = false;
            queue.runSync([&] { current = queue.isCurrent(); });
            EXPECT_TRUE(current);
            EXPECT_FALSE(queue.isCurrent());
        }
    }
    queue.runSync([] {});
    EXPECT_FALSE(overlapped.load());
    ASSERT_EQ(seen.size(), 300u);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(seen[i], i);
}

// Each thread a queue starts (here a new one after every idle pause) takes the queue's policy.
TEST(SerialQueueTest, ABackgroundQueueRunsItsWorkUnderTheBatchPolicy) {
    for (const auto& [scheduling, expected] : {std::pair{SerialQueue::Scheduling::normal, SCHED_OTHER},
                                               std::pair{SerialQueue::Scheduling::background, SCHED_BATCH}}) {
        SerialQueue queue("test.policy", 0ms, scheduling);
        for (int round = 0; round < 3; ++round) {
            int policy = -1;
            queue.runSync([&] { policy = sched_getscheduler(0); });
            EXPECT_EQ(policy, expected) << "round " << round;
            std::this_thread::sleep_for(5ms);  // lets the thread end
        }
    }
}

// An idle queue holds no thread; its destructor still runs what was queued.
TEST(SerialQueueTest, DestructionRunsWhatIsQueuedWhetherOrNotAThreadRuns) {
    int ran = 0;
    {
        SerialQueue queue("test.idle-end", 0ms);
        queue.runSync([&] { ++ran; });
    }
    {
        SerialQueue queue("test.busy-end");
        for (int i = 0; i < 50; ++i) queue.submit([&] { ++ran; });
    }
    { SerialQueue never("test.never-used"); }
    EXPECT_EQ(ran, 51);
}
// The thread's voluntary context switches so far: unchanged between two items
// when the thread ran both without sleeping in between.
long threadSleeps() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

// Items queued close together wake the thread once, the batch delay after the
// first, and run in order; a later batch arms the timer afresh.
TEST(SerialQueueTest, ABatchedQueueRunsItemsQueuedCloseTogetherInOneWakeAfterTheDelay) {
    constexpr auto kDelay = 300ms;  // long enough that the items below are queued well within it
    SerialQueue queue("test.batched", SerialQueue::kIdleLinger, SerialQueue::Scheduling::normal, kDelay);
    for (int round = 0; round < 2; ++round) {
        struct Run {
            int index;
            std::chrono::steady_clock::time_point at;
            long sleeps;
        };
        // Filled by the queue's one thread without a lock, published by the count: a lock
        // shared with the waiting test could block that thread and count as a sleep.
        std::array<Run, 20> runs{};
        std::atomic<int> ran{0};
        const auto queued = std::chrono::steady_clock::now();
        for (int i = 0; i < 20; ++i)
            queue.submit([&, i] {
                runs[static_cast<std::size_t>(i)] = Run{i, std::chrono::steady_clock::now(), threadSleeps()};
                ran.fetch_add(1, std::memory_order_release);
            });
        ASSERT_TRUE(test::waitUntil([&] { return ran.load(std::memory_order_acquire) == 20; }));
        for (std::size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].index, static_cast<int>(i)) << "round " << round;
            EXPECT_GE(runs[i].at - queued, kDelay) << "round " << round << " item " << i << " ran before the delay";
            EXPECT_EQ(runs[i].sleeps, runs[0].sleeps) << "round " << round << ": the thread slept before item " << i;
        }
    }
}

// runSync, drainAll and the destructor do not wait for the batch delay, and
// nothing queued before them is left behind.
TEST(SerialQueueTest, ABatchedQueueRunsEverythingAtOnceForRunSyncDrainAndDestruction) {
    constexpr auto kDelay = 60s;  // none of the steps below may wait for it
    const auto started = std::chrono::steady_clock::now();
    std::vector<int> seen;
    {
        SerialQueue queue("test.batched-sync", SerialQueue::kIdleLinger, SerialQueue::Scheduling::normal, kDelay);
        for (int i = 0; i < 10; ++i) queue.submit([&seen, i] { seen.push_back(i); });
        bool nestedRan = false;
        queue.runSync([&] {
            EXPECT_EQ(seen.size(), 10u);
            queue.runSync([&] { nestedRan = true; });
        });
        EXPECT_TRUE(nestedRan);

        for (int i = 10; i < 20; ++i) queue.submit([&seen, i] { seen.push_back(i); });
        EXPECT_TRUE(SerialQueue::drainAll(std::chrono::steady_clock::now() + 20s));
        EXPECT_EQ(seen.size(), 20u);

        for (int i = 20; i < 30; ++i) queue.submit([&seen, i] { seen.push_back(i); });
    }
    {
        // Its thread has ended (no linger) before the items come: they start a new one.
        SerialQueue queue("test.batched-idle-end", 0ms, SerialQueue::Scheduling::normal, kDelay);
        queue.runSync([] {});
        std::this_thread::sleep_for(5ms);
        for (int i = 30; i < 40; ++i) queue.submit([&seen, i] { seen.push_back(i); });
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << "waited for the batch delay";
    ASSERT_EQ(seen.size(), 40u);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(seen[i], i);
}

// The caller's side of a perform (its handler, the strand bound to it, the
// work's captures) is let go before the caller's run() can return: a caller
// that ends its io_context as soon as run() returns must not find the queue's
// thread still holding a piece of it. A piece let go on the queue's thread
// lingers there a little, which in the faulty order lets run() return first;
// the thread sanitizer then also sees the strand's mutex used after its
// context is gone.
TEST(SerialQueueTest, PerformLetsGoOfTheCallersSideBeforeItsRunCanReturn) {
    SerialQueue queue("test.release");
    for (int round = 0; round < 30; ++round) {
        std::atomic<int> held{0};
        std::atomic<bool> runReturned{false}, releasedAfterRun{false};
        {
            asio::io_context io;
            auto strand = asio::make_strand(io);
            const auto piece = [&] {
                ++held;
                return std::shared_ptr<int>(new int(round), [&](int* value) {
                    delete value;
                    if (queue.isCurrent()) test::waitUntil([&] { return runReturned.load(); }, 20ms);
                    if (runReturned) releasedAfterRun = true;
                    --held;
                });
            };
            auto work = [inWork = piece()] { return *inWork; };
            int result = -1;
            const auto awaitOn = [&](const auto& executor) {
                asio::co_spawn(
                    executor,
                    [&, inCaller = piece()]() -> asio::awaitable<void> {
                        result = co_await queue.perform(std::move(work), asio::use_awaitable);
                    },
                    asio::detached);
            };
            switch (round % 3) {
                case 0:
                    queue.perform(std::move(work),
                                  asio::bind_executor(strand, [&, inHandler = piece()](std::exception_ptr, int value) {
                                      result = value;
                                  }));
                    break;
                case 1: awaitOn(strand); break;
                case 2: awaitOn(strandOn(io.get_executor())); break;  // an actor's kind of strand
            }
            io.run();
            runReturned = true;
            EXPECT_EQ(result, round);
        }
        ASSERT_TRUE(test::waitUntil([&] { return held.load() == 0; }));
        EXPECT_FALSE(releasedAfterRun.load()) << "round " << round;
    }
}

TEST(TaskTest, CancelAbortsASleepAndIsSeenByTheBody) {
    Runtime runtime(1);
    std::promise<std::pair<bool, bool>> result;
    auto task = Task::spawn(runtime.executor(), [&]() -> asio::awaitable<void> {
        const bool slept = co_await sleepFor(30s);
        result.set_value({slept, co_await isCancelled()});
    });
    std::this_thread::sleep_for(10ms);
    task.cancel();
    auto future = result.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(future.get(), std::make_pair(false, true));
}

TEST(TaskTest, RunsOnTheStrandItIsGivenOrOnANewOne) {
    Runtime runtime(3);
    WaitingActor actor(runtime.executor());
    std::promise<bool> onActor;
    Task::spawn(actor.strand(), [&]() -> asio::awaitable<void> {
        onActor.set_value(actor.isOnActor());
        co_return;
    });
    EXPECT_TRUE(onActor.get_future().get());

    // Spawned on the pool, it gets a strand of its own, which serialises its steps with cancel().
    std::atomic<bool> offStrand{false};
    std::vector<Task> tasks;
    std::atomic<int> done{0};
    for (int i = 0; i < 20; ++i) {
        tasks.push_back(Task::spawn(runtime.executor(), [&]() -> asio::awaitable<void> {
            for (int step = 0; step < 50; ++step) {
                co_await asio::post(asio::use_awaitable);
                auto executor = co_await asio::this_coro::executor;
                if (executor.target_type() != typeid(Strand)) offStrand = true;
            }
            ++done;
        }));
    }
    EXPECT_TRUE(test::waitUntil([&] { return done.load() == 20; }));
    EXPECT_FALSE(offStrand.load());
}

TEST(TaskTest, UncancelledSleepCompletes) {
    Runtime runtime(1);
    const bool slept =
        runBlocking(runtime.executor(), []() -> asio::awaitable<bool> { co_return co_await sleepFor(1ms); });
    EXPECT_TRUE(slept);
}

TEST(MainActorTest, OnMainRunsOnTheMainContextAndReturnsToTheCaller) {
    asio::io_context mainContext;
    auto guard = asio::make_work_guard(mainContext);
    IoContextMainActor main(mainContext);
    Runtime runtime(1);
    auto caller = asio::make_strand(runtime.executor());
    auto future = asio::co_spawn(
        caller,
        [&]() -> asio::awaitable<std::pair<bool, bool>> {
            const bool ranOnMain = co_await onMain(main, [&] { return main.isMainThread(); });
            bool errorSeen = false;
            try {
                co_await onMain(main, []() { throw std::logic_error("x"); });
            } catch (const std::logic_error&) {
                errorSeen = caller.running_in_this_thread();
            }
            co_return std::make_pair(ranOnMain, errorSeen);
        },
        asio::use_future);
    while (future.wait_for(0s) != std::future_status::ready) mainContext.run_for(5ms);
    EXPECT_EQ(future.get(), std::make_pair(true, true));
}

}  // namespace
}  // namespace vt
