/*
 * Checks how AppleScript runs are turned into values or AppleScriptErrors, how ScriptValue
 * converts its contents, and how perform moves blocking work from a coroutine to the shared script
 * queue. The runner tests feed prepared executions through a canned engine, so no real script is
 * run. The perform tests spawn coroutines, let the queue do the work and then check the value, the
 * thread and the order. Futures and atomics carry the results back to the test thread.
 */
#include "presentation/clients/apple_script.h"

#include <gtest/gtest.h>

#include <asio/detached.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "core/async/runtime.h"
#include "support/wait.h"

namespace vt {
namespace {

using namespace std::chrono_literals;

// Answers every script with one prepared execution.
class CannedEngine final : public ScriptEngine {
public:
    explicit CannedEngine(ScriptExecution e) : execution(std::move(e)) {}
    // Keeps just the latest source and hands out the same execution on every call, so a test can
    // inspect what the runner sent after the run has returned.
    ScriptExecution execute(const std::string& source) override {
        lastSource = source;
        return execution;
    }
    ScriptExecution execution;
    std::string lastSource;
};

// One row of the classification table. The name becomes the suffix of the generated test name, so
// it has to be unique in the table and consist of letters, digits and underscores.
struct ClassificationCase {
    const char* name;
    ScriptErrorDictionary error;
    AppleScriptError::Kind expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name on failure
// instead of dumping the bytes of the struct.
void PrintTo(const ClassificationCase& c, std::ostream* os) { *os << c.name; }

class RunnerClassificationTest : public testing::TestWithParam<ClassificationCase> {};

// Both outcomes are pinned down: if nothing is thrown, FAIL ends the test, and if an error
// arrives, its kind decides whether the dictionary must be complete or empty.
TEST_P(RunnerClassificationTest, ClassifiesTheErrorDictionary) {
    const auto& c = GetParam();
    CannedEngine engine(ScriptExecution::failed(c.error));
    try {
        runAppleScript(engine, "return 1");
        FAIL() << "no error";
    } catch (const AppleScriptError& e) {
        EXPECT_EQ(e.kind(), c.expected);
        if (c.expected == AppleScriptError::Kind::executionFailed) {
            EXPECT_EQ(e.errorDictionary(), c.error);  // handed on whole
        } else {
            EXPECT_TRUE(e.errorDictionary().empty());
        }
    }
}

// The number is compared as a number, not as text: "-1743.0" counts as the permission error just
// like "-1743". The whole text has to parse, so "-1743 apples" must not pass on its leading
// digits. A missing, empty or different number falls back to executionFailed.
INSTANTIATE_TEST_SUITE_P(
    ErrorDictionaries, RunnerClassificationTest,
    testing::Values(
        ClassificationCase{
            "PermissionNumber",
            {{kScriptErrorNumberKey, "-1743"}, {kScriptErrorMessageKey, "Not authorized"}, {"Other", "x"}},
            AppleScriptError::Kind::permissionMissing},
        ClassificationCase{
            "PermissionAsRealNumber", {{kScriptErrorNumberKey, "-1743.0"}}, AppleScriptError::Kind::permissionMissing},
        ClassificationCase{"OtherNumber",
                           {{kScriptErrorNumberKey, "-1728"}, {kScriptErrorMessageKey, "Can't get"}},
                           AppleScriptError::Kind::executionFailed},
        ClassificationCase{
            "NoNumber", {{kScriptErrorMessageKey, "Something"}}, AppleScriptError::Kind::executionFailed},
        ClassificationCase{
            "NotANumber", {{kScriptErrorNumberKey, "-1743 apples"}}, AppleScriptError::Kind::executionFailed},
        ClassificationCase{"EmptyNumber", {{kScriptErrorNumberKey, ""}}, AppleScriptError::Kind::executionFailed},
        ClassificationCase{"EmptyDictionary", {}, AppleScriptError::Kind::executionFailed}),
    [](const testing::TestParamInfo<ClassificationCase>& info) { return std::string(info.param.name); });

// A script that finishes without a result is a success. The caller gets an empty optional and no
// exception, which the clients rely on to tell "nothing returned" from "failed".
TEST(RunnerTest, ReturnsTheResultOrNothing) {
    CannedEngine withValue(ScriptExecution::finished(ScriptValue::text("Deck")));
    EXPECT_EQ(runAppleScript(withValue, "tell"), ScriptValue::text("Deck"));
    EXPECT_EQ(withValue.lastSource, "tell");

    CannedEngine withNothing(ScriptExecution::finished(std::nullopt));
    EXPECT_EQ(runAppleScript(withNothing, "tell"), std::nullopt);
}

TEST(RunnerTest, UncompilableSourceFails) {
    CannedEngine engine(ScriptExecution::notCompilable());
    try {
        runAppleScript(engine, "tell");
        FAIL() << "no error";
    } catch (const AppleScriptError& e) {
        EXPECT_EQ(e.kind(), AppleScriptError::Kind::scriptNotCompilable);
    }
}

// The application type appears in the text only for the kind that carries one; permissionMissing
// is described by its bare name.
TEST(RunnerTest, ErrorsDescribeThemselves) {
    EXPECT_STREQ(AppleScriptError::applicationNotInstalled(PresenterAppType::keynote).what(),
                 "applicationNotInstalled(appType: keynote)");
    EXPECT_EQ(AppleScriptError::applicationNotInstalled(PresenterAppType::keynote).appType(),
              PresenterAppType::keynote);
    EXPECT_STREQ(AppleScriptError::permissionMissing().what(), "permissionMissing");
}

// Conversions never throw here. Values without a text form give an empty optional, and values that
// can't be converted give false or 0.
TEST(ScriptValueTest, ReadsLikeAResultDescriptor) {
    EXPECT_EQ(ScriptValue::text("a").stringValue(), "a");
    EXPECT_EQ(ScriptValue::integer(5).stringValue(), "5");
    EXPECT_EQ(ScriptValue::missingValue().stringValue(), std::nullopt);
    EXPECT_EQ(ScriptValue::list({}).stringValue(), std::nullopt);
    EXPECT_EQ(ScriptValue::boolean(true).stringValue(), std::nullopt);

    EXPECT_TRUE(ScriptValue::boolean(true).booleanValue());
    EXPECT_FALSE(ScriptValue::missingValue().booleanValue());
    EXPECT_EQ(ScriptValue::integer(70000).int32Value(), 70000);
    // 1LL << 40 is 1099511627776, far above INT32_MAX. The value saturates; plain truncation would
    // keep the low 32 bits, which are all zero, and give 0.
    EXPECT_EQ(ScriptValue::integer(1LL << 40).int32Value(), INT32_MAX);
    EXPECT_EQ(ScriptValue::text("12").int32Value(), 12);
    EXPECT_EQ(ScriptValue::text("twelve").int32Value(), 0);

    const auto list = ScriptValue::list({ScriptValue::text("a"), ScriptValue::boolean(false)});
    EXPECT_EQ(list.numberOfItems(), 2u);
    // Indexes start at 1, as in AppleScript. With two items, 1 and 2 are valid, while 0 and 3 lie
    // just outside and give an empty optional.
    EXPECT_EQ(list.descriptorAtIndex(1), ScriptValue::text("a"));
    EXPECT_EQ(list.descriptorAtIndex(0), std::nullopt);
    EXPECT_EQ(list.descriptorAtIndex(3), std::nullopt);
    EXPECT_EQ(ScriptValue::text("a").numberOfItems(), 0u);
}

// ---- perform ----

TEST(PerformTest, UsesOneProcessWideQueue) {
    // Comparing addresses shows that both calls return the same object, which is what lets
    // unrelated callers be serialized against each other.
    EXPECT_EQ(&appleScriptQueue(), &appleScriptQueue());
    EXPECT_EQ(appleScriptQueue().label(), "app.vantorelle.applescript");
}

TEST(PerformTest, ResumesOnTheCallersStrandWithTheValue) {
    asio::io_context io;
    auto strand = asio::make_strand(io);
    std::thread::id workThread;
    auto result = asio::co_spawn(
        strand,
        [&]() -> asio::awaitable<std::pair<int, bool>> {
            // The lambda writes workThread on the queue's thread. Reading it later is in order
            // because the test looks at it only after the coroutine has resumed and finished.
            const int value = co_await perform([&] {
                workThread = std::this_thread::get_id();
                return 42;
            });
            co_return std::pair{value, strand.running_in_this_thread()};
        },
        asio::use_future);
    // This thread alone drives the strand, so run() has to stay active while the work is away on
    // the queue. If it returned early, result.get() would wait forever.
    io.run();
    auto [value, onStrand] = result.get();
    EXPECT_EQ(value, 42);
    EXPECT_TRUE(onStrand);
    EXPECT_NE(workThread, std::this_thread::get_id());  // the work ran on the queue
}

// The exception crosses from the queue's thread into the awaiting coroutine and must arrive with
// its kind and dictionary intact.
TEST(PerformTest, FailureReachesTheCallerUnchangedAndOnce) {
    asio::io_context io;
    int resumptions = 0;
    std::optional<AppleScriptError::Kind> caught;
    ScriptErrorDictionary dictionary;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            try {
                co_await perform([]() -> bool {
                    throw AppleScriptError::executionFailed(
                        std::make_shared<const ScriptErrorDictionary>(ScriptErrorDictionary{{"k", "v"}}));
                });
            } catch (const AppleScriptError& e) {
                caught = e.kind();
                dictionary = e.errorDictionary();
            }
            // Placed after the try block so that it counts normal and failed completion alike; a
            // second resumption would raise it to 2.
            ++resumptions;
        },
        asio::detached);
    io.run();
    EXPECT_EQ(resumptions, 1);
    EXPECT_EQ(caught, AppleScriptError::Kind::executionFailed);
    EXPECT_EQ(dictionary, (ScriptErrorDictionary{{"k", "v"}}));
}

TEST(PerformTest, WorkWithoutResultCompletes) {
    asio::io_context io;
    std::atomic<bool> ran{false};
    // A void callable makes perform an awaitable without a value, which can be spawned directly.
    // done.get() would rethrow anything the work had thrown.
    auto done = asio::co_spawn(io, perform([&] { ran = true; }), asio::use_future);
    io.run();
    done.get();
    EXPECT_TRUE(ran);
}

// Work submitted from different tasks runs strictly one after the other, in
// submission order, and the waiting task's executor stays free meanwhile.
TEST(PerformTest, RunsWorkInSubmissionOrderWithoutHoldingTheCaller) {
    Runtime runtime(2);
    auto first = asio::make_strand(runtime.executor());
    auto second = asio::make_strand(runtime.executor());

    std::promise<void> releaseFirst;
    auto releaseFirstSignal = releaseFirst.get_future().share();
    std::promise<void> firstStarted;
    std::mutex orderMutex;
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};

    // Builds a work item. The id and the block flag are copied because the parameters of this call
    // are gone by the time the queue runs the item; the rest refers to locals of the test.
    auto work = [&](int id, bool block) {
        return [&, id, block] {
            // fetch_add returns the count before the increment. If item 2 started while item 1 was
            // still inside, it would see 1 instead of 0 and set the flag.
            if (running.fetch_add(1) != 0) overlapped = true;
            if (block) {
                firstStarted.set_value();
                releaseFirstSignal.wait();
            }
            {
                std::lock_guard lock(orderMutex);
                order.push_back(id);
            }
            running.fetch_sub(1);
            return id;
        };
    };

    auto a = asio::co_spawn(first, perform(work(1, true)), asio::use_future);
    // Item 1 must occupy the queue before item 2 is submitted. Without this wait the two strands
    // would race and the expected order 1, 2 would not be fixed.
    ASSERT_EQ(firstStarted.get_future().wait_for(10s), std::future_status::ready);
    std::atomic<bool> secondSubmitting{false};
    auto submitSecond = [&]() -> asio::awaitable<int> {
        secondSubmitting = true;
        auto w = work(2, false);
        co_return co_await perform(std::move(w));
    };
    auto b = asio::co_spawn(second, submitSecond, asio::use_future);

    // The first caller's strand is not held while its work blocks the queue.
    auto free = asio::co_spawn(
        first, []() -> asio::awaitable<int> { co_return 7; }, asio::use_future);
    ASSERT_EQ(free.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(free.get(), 7);
    // The step on `second` that set the flag queued the work before it ended; a
    // round trip through `second` comes after that step.
    ASSERT_TRUE(test::waitUntil([&] { return secondSubmitting.load(); }));
    ASSERT_EQ(asio::post(second, asio::use_future).wait_for(10s), std::future_status::ready);
    // A wait of zero only polls. Item 2 has been submitted by now, so a future that isn't ready
    // means it is held up behind the blocked item 1.
    EXPECT_EQ(b.wait_for(0s), std::future_status::timeout) << "not queued behind the first";

    releaseFirst.set_value();
    ASSERT_EQ(a.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(b.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(a.get(), 1);
    EXPECT_EQ(b.get(), 2);
    // Both futures are ready, so no item can still be appending and the vector can be read without
    // the mutex.
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_FALSE(overlapped);
}

}  // namespace
}  // namespace vt
