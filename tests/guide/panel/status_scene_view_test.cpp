/*
 * Drives status scene views with a hand-moved clock, so script phases, delivered frames and
 * pending callbacks can be checked at exact times. Each test makes a view through its factory,
 * reaches the concrete scene inside it, then changes the widget and reads back the scene or the
 * clock's counters.
 */
#include "guide/panel/scenes/status_scene_view.h"

#include <gtest/gtest.h>

#include "app/qt_app.h"
#include "guide/panel/scenes/automation_consent_scene.h"
#include "guide/panel/scenes/file_access_scene.h"
#include "support/manual_guide_clock.h"

namespace vt {
namespace {

using test::ManualGuideClock;

// The script starts at the first show; frames run only while the widget is
// visible; closing the widget ends the script.
TEST(GuideStatusSceneView, FramesOnlyWhileVisibleAndTheScriptEndsWithTheWidget) {
    test::qtApp();
    ManualGuideClock clock;
    auto view = makeAutomationConsentView(clock, "Keynote", GuideSetupStatus::idle, false);
    // The cast is unchecked: it holds because the factory above builds this kind of scene.
    auto& scene = static_cast<GuideAutomationConsentIllustration&>(view->scene());
    clock.advanceTo(fromSeconds(2));
    EXPECT_EQ(scene.phase(), GuideAutomationConsentIllustration::Phase::hidden);  // not shown: nothing runs
    EXPECT_EQ(clock.framesDelivered(), 0u);

    view->resize(360, 600);
    view->show();
    clock.advanceTo(fromSeconds(3));  // the dialog comes up at 2.5 s
    EXPECT_EQ(scene.phase(), GuideAutomationConsentIllustration::Phase::dialog);
    EXPECT_GT(clock.framesDelivered(), 0u);

    view->hide();
    // Taken after hide(), so the 17 seconds that follow must add nothing to it.
    const auto framesWhenHidden = clock.framesDelivered();
    clock.advanceTo(fromSeconds(20));
    EXPECT_EQ(clock.framesDelivered(), framesWhenHidden);
    EXPECT_EQ(clock.frameSubscriberCount(), 0u);

    view.reset();
    EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST(GuideStatusSceneView, PassesStatusAndReduceMotionToItsScene) {
    test::qtApp();
    ManualGuideClock clock;
    auto view = makeFileAccessView(clock, GuideSetupStatus::running, true);
    auto& scene = static_cast<GuideFileAccessIllustration&>(view->scene());
    view->show();
    EXPECT_TRUE(scene.reduceMotion());
    view->setStatus(GuideSetupStatus::succeeded);
    clock.advanceTo(fromSeconds(1));
    EXPECT_EQ(scene.phase(), GuideFileAccessIllustration::Phase::granted);
    // Turning reduced motion off must not replay the script: the phase stays granted without the
    // clock moving.
    view->setReduceMotion(false);
    EXPECT_FALSE(scene.reduceMotion());
    EXPECT_EQ(scene.phase(), GuideFileAccessIllustration::Phase::granted);
}

}  // namespace
}  // namespace vt
