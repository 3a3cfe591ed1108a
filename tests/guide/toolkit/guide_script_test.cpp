/*
 * Runs GuideScript coroutines on the manual clock and checks the moment at which each step takes
 * place. A script waits with sleepFor, which leaves a timer on the clock, and goes on when the
 * test advances past it. GuideScriptSlot holds one script under a key: the same key lets it run
 * on, a new key replaces it, and a cancel or an error ends it.
 */
#include "guide/toolkit/guide_script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guide/toolkit/animated.h"
#include "support/log_capture.h"
#include "support/manual_guide_clock.h"

namespace vt {
namespace {

using test::ManualGuideClock;

GuideClock::Duration at(Seconds s) { return fromSeconds(s); }

// A scene in miniature: a phase changed by a looping script, and a log of
// every change with the time it was made.
struct Scene {
    explicit Scene(ManualGuideClock& c) : clock(c), slot(c) {}
    ManualGuideClock& clock;
    std::vector<std::pair<double, std::string>> changes;
    // Declared last and so destroyed first, before the log that its script writes to.
    GuideScriptSlot<std::string> slot;

    void change(std::string what) { changes.emplace_back(toSeconds(clock.now()), std::move(what)); }

    // A member coroutine keeps only a pointer to its Scene, so the Scene must outlive it; tag is
    // passed by value and thus copied into the coroutine's frame. The loop has no end of its own.
    GuideScript loop(std::string tag) {
        change(tag + ":start");
        while (true) {
            co_await sleepFor(1.0);
            change(tag + ":a");
            co_await sleepFor(0.5);
            change(tag + ":b");
        }
    }
};

TEST(GuideScript, RunsItsStepsOnTheClockAndLoops) {
    ManualGuideClock clock;
    Scene scene(clock);
    scene.slot.run("k", [&] { return scene.loop("x"); });
    clock.advanceTo(at(3.1));
    const std::vector<std::pair<double, std::string>> expected{
        {0, "x:start"}, {1.0, "x:a"}, {1.5, "x:b"}, {2.5, "x:a"}, {3.0, "x:b"}};
    EXPECT_EQ(scene.changes, expected);
}

TEST(GuideScript, ACancelDuringAWaitChangesNothingMore) {
    ManualGuideClock clock;
    Scene scene(clock);
    scene.slot.run("k", [&] { return scene.loop("x"); });
    // 1.2 lies in the half-second wait between "a" at 1.0 and "b" at 1.5, so the cancel has a
    // timer to take back.
    clock.advanceTo(at(1.2));
    scene.slot.cancel();
    EXPECT_EQ(clock.pendingCount(), 0u);
    clock.advanceTo(at(10));
    ASSERT_EQ(scene.changes.size(), 2u);
    EXPECT_EQ(scene.changes.back().second, "x:a");
    EXPECT_FALSE(scene.slot.isRunning());
}

TEST(GuideScript, ANewKeyRestartsFromTheFirstStepAndTheSameKeyKeepsRunning) {
    ManualGuideClock clock;
    Scene scene(clock);
    scene.slot.run("idle-false", [&] { return scene.loop("first"); });
    clock.advanceTo(at(1.2));
    // This key is already running, so the script offered here must leave no entry. The next key
    // starts afresh at 1.2, which puts its first "a" at 2.2.
    scene.slot.run("idle-false", [&] { return scene.loop("ignored"); });
    scene.slot.run("running-false", [&] { return scene.loop("second"); });
    clock.advanceTo(at(2.5));
    const std::vector<std::pair<double, std::string>> expected{
        {0, "first:start"}, {1.0, "first:a"}, {1.2, "second:start"}, {2.2, "second:a"}};
    EXPECT_EQ(scene.changes, expected);
    EXPECT_EQ(*scene.slot.key(), "running-false");
}

TEST(GuideScript, ACancelFromInsideItsOwnStepStopsAtTheNextWait) {
    ManualGuideClock clock;
    GuideScriptSlot<int> slot(clock);
    std::vector<std::string> steps;
    auto script = [&]() -> GuideScript {
        steps.push_back("before");
        // The coroutine is still executing here, so it cannot end on the spot: the code runs on,
        // scriptCancelled() reports true without stopping it, and the next sleepFor does not
        // return or leave a timer.
        slot.cancel();  // as a commit that changes the slot's key would
        steps.push_back(co_await scriptCancelled() ? "saw cancel" : "missed cancel");
        co_await sleepFor(0.1);
        steps.push_back("after wait");
    };
    slot.run(1, script);
    clock.advanceTo(at(1));
    EXPECT_EQ(steps, (std::vector<std::string>{"before", "saw cancel"}));
    EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST(GuideScript, NestedScriptsShareTheWaitsAndTheCancel) {
    ManualGuideClock clock;
    Animated<double> pressed(clock, 0);
    std::vector<double> releases;
    auto press = [&]() -> GuideScript {
        pressDown(pressed);
        co_await sleepFor(0.18);
        pressUp(pressed);
        releases.push_back(toSeconds(clock.now()));
    };
    // A coroutine lambda's captures live in the lambda, so it must outlive its script.
    auto loop = [&]() -> GuideScript {
        while (true) {
            co_await sleepFor(1.0);
            co_await press();
        }
    };
    GuideScriptSlot<bool> slot(clock);
    slot.run(false, loop);
    // The outer wait starts again only once press has returned: press at 1.0, release at 1.18,
    // press at 2.18, release at 2.36.
    clock.advanceTo(at(2.5));
    ASSERT_EQ(releases.size(), 2u);
    EXPECT_NEAR(releases[0], 1.18, 1e-9);
    EXPECT_NEAR(releases[1], 2.36, 1e-9);
    // Cancelled while the nested press holds: the button stays down, nothing else runs.
    clock.advanceTo(at(3.45));
    // The third press began at 3.36 and would be released at 3.54, so 3.45 falls within its hold.
    slot.cancel();
    clock.advanceTo(at(6));
    EXPECT_EQ(releases.size(), 2u);
    EXPECT_EQ(pressed.value(), 1);
}

TEST(GuideScript, AnErrorEndsTheScriptWithALogLine) {
    test::LogCapture log;
    ManualGuideClock clock;
    GuideScriptSlot<int> slot(clock);
    // A temporary lambda will do because it captures nothing. The throw comes after a wait, while
    // the clock is resuming the script, and must not escape from advanceTo.
    slot.run(1, []() -> GuideScript {
        co_await sleepFor(0.1);
        throw std::runtime_error("broken step");
    });
    clock.advanceTo(at(1));
    EXPECT_TRUE(
        log.hasExact(AppLogLevel::error, LogChannel::general(), "GuideScript: script ended by an error: broken step"));
    EXPECT_FALSE(slot.isRunning());
}

}  // namespace
}  // namespace vt
