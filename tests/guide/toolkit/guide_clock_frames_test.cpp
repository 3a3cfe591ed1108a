/*
 * Pins down when frame callbacks run on the two guide clocks and in the driver that repaints a
 * widget from them. The manual clock moves only when a test advances it, so frame times and order
 * can be compared exactly; the Qt clock needs a turning event loop and is held only to a lower
 * bound. Dropping a subscription, or hiding the driven widget, has to end the frames.
 */
#include <gtest/gtest.h>

#include <QWidget>

#include "guide/toolkit/guide_frame_driver.h"
#include "guide/toolkit/qt_guide_clock.h"
#include "support/manual_guide_clock.h"
#include "app/qt_app.h"
#include "support/wait.h"

namespace vt {
namespace {

using test::ManualGuideClock;
using namespace std::chrono_literals;

TEST(ManualGuideClockFrames, SamplesFramesBetweenTimersOnlyWhileSubscribed) {
    ManualGuideClock clock;
    std::vector<GuideClock::Duration> frames;
    std::vector<std::string> order;
    auto timer = clock.schedule(GuideClock::kFrameInterval, [&] { order.push_back("timer"); });
    auto sub = clock.subscribeFrames([&] {
        frames.push_back(clock.now());
        order.push_back("frame");
    });
    // Frames fall on each interval and once more on the target: at 1, 2 and 3 intervals, then at 3
    // intervals + 1 ms, which makes four.
    clock.advanceTo(GuideClock::kFrameInterval * 3 + 1ms);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0], GuideClock::kFrameInterval);
    EXPECT_EQ(frames[2], GuideClock::kFrameInterval * 3);
    EXPECT_EQ(frames[3], GuideClock::kFrameInterval * 3 + 1ms);  // the target itself
    // A timer due on a frame runs before that frame samples.
    EXPECT_EQ(order[0], "timer");
    EXPECT_EQ(order[1], "frame");

    sub.reset();
    clock.advanceBy(1s);
    EXPECT_EQ(frames.size(), 4u);
    EXPECT_EQ(clock.frameSubscriberCount(), 0u);
}

TEST(ManualGuideClockFrames, EqualTimeTimersKeepTheirOrderAndFramesDoNotCountAsPending) {
    ManualGuideClock clock;
    std::string order;
    auto a = clock.schedule(1s, [&] { order += "a"; });
    auto b = clock.schedule(1s, [&] { order += "b"; });
    // Scheduled last but due first, so it runs ahead of the two 1 s timers, which keep the order
    // they were scheduled in.
    auto c = clock.schedule(500ms, [&] { order += "c"; });
    auto sub = clock.subscribeFrames([] {});
    EXPECT_EQ(clock.pendingCount(), 3u);
    clock.advanceTo(2s);
    EXPECT_EQ(order, "cab");
}

TEST(ManualGuideClockFrames, AFrameCallbackMayUnsubscribeItself) {
    ManualGuideClock clock;
    int count = 0;
    // Declared before subscribing so that the callback can capture it by reference and reset it
    // from inside its own call.
    GuideFrameSubscription sub;
    sub = clock.subscribeFrames([&] {
        if (++count == 2) sub.reset();
    });
    clock.advanceBy(1s);
    EXPECT_EQ(count, 2);
}

TEST(QtGuideClockFrames, RunsFramesOnlyWhileSomeoneSubscribes) {
    test::qtApp();
    QtGuideClock clock;
    EXPECT_FALSE(clock.isRunningFrames());
    int frames = 0;
    auto sub = clock.subscribeFrames([&] { ++frames; });
    EXPECT_TRUE(clock.isRunningFrames());
    EXPECT_TRUE(test::waitUntil([&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return frames >= 3;
    }));
    sub.reset();
    EXPECT_FALSE(clock.isRunningFrames());
}

TEST(GuideFrameDriver, PaintsOnFramesWhileVisibleAndMovingAndStopsOnHide) {
    test::qtApp();
    ManualGuideClock clock;
    QWidget widget;
    bool moving = true;
    GuideFrameDriver driver(&widget, clock, [&] { return moving; });
    driver.wake();
    EXPECT_FALSE(driver.isSubscribed());  // hidden: no frames
    widget.show();
    EXPECT_TRUE(driver.isSubscribed());
    EXPECT_EQ(clock.frameSubscriberCount(), 1u);
    widget.hide();
    EXPECT_FALSE(driver.isSubscribed());
    EXPECT_EQ(clock.frameSubscriberCount(), 0u);
    widget.show();
    ASSERT_TRUE(driver.isSubscribed());
    moving = false;
    // Nothing tells the driver that the bool changed; it finds out by calling the predicate again,
    // and one frame interval is enough for that.
    clock.advanceBy(GuideClock::kFrameInterval);
    EXPECT_FALSE(driver.isSubscribed());  // the motion ended: frames let go
}

}  // namespace
}  // namespace vt
