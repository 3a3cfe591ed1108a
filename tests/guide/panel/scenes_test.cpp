#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "app/qt_app.h"
#include "guide/panel/scenes/menu_bar_ready_scene.h"
#include "guide/panel/scenes/system_permissions_scene.h"
#include "support/manual_guide_clock.h"

namespace vt {
namespace {

using namespace std::chrono_literals;
using Pane = GuidePermissionPaneIllustration;
using Restart = GuidePermissionRestartIllustration;
using Cycle = GuideSystemPermissionsIllustration;
using Phase = Cycle::Phase;

GuideClock::Duration at(Seconds s) { return fromSeconds(s); }

struct SceneFixture : ::testing::Test {
    test::ManualGuideClock clock;
    int wakes = 0;
    GuideSceneContext context{&clock, [this] { ++wakes; }};
    void advanceTo(Seconds s) { clock.advanceTo(at(s)); }
};

// ---- The privacy pane ------------------------------------------------------------

struct PaneRow {
    Seconds time;
    double dragProgress, dragActive, dropped, toggleOn;
    double tolerance;
};

TEST_F(SceneFixture, PaneDragTimeline) {
    Pane pane(context, Pane::Pane::accessibility);
    pane.appear(false);
    // Key times: rest until 0.55 s, tilted by 0.8 s, on the slot at 1.65 s,
    // dropped at 1.75 s, switched on at 2.3 s, then still.
    const PaneRow rows[] = {
        {0.0, 0, 0, 0, 0, 1e-9},   {0.5, 0, 0, 0, 0, 1e-9},
        {0.8, 0.12, 1, 0, 0, 0.1}, {1.2, Curve::easeInOut(1.1).ease(0.65 / 1.1), 1, 0, 0, 1e-6},
        {1.65, 1, 1, 0, 0, 1e-6},  {1.75, 1, 1, 0, 0, 1e-6},
        {2.3, 1, 0, 1, 0, 0.08},   {3.5, 1, 0, 1, 1, 1e-3},
        {10, 1, 0, 1, 1, 1e-9},
    };
    for (const auto& row : rows) {
        advanceTo(row.time);
        const auto s = pane.snapshotAt(clock.now());
        EXPECT_NEAR(s.dragProgress, row.dragProgress, row.tolerance) << row.time;
        EXPECT_NEAR(s.dragActive, row.dragActive, row.tolerance) << row.time;
        EXPECT_NEAR(s.dropped, row.dropped, row.tolerance) << row.time;
        EXPECT_NEAR(s.toggleOn, row.toggleOn, row.tolerance) << row.time;
    }
    EXPECT_FALSE(pane.isMoving());
    EXPECT_EQ(clock.pendingCount(), 0u) << "the drag does not loop";
}

TEST_F(SceneFixture, PaneUnderReduceMotionAndItsRestarts) {
    Pane pane(context, Pane::Pane::bluetooth);
    pane.appear(true);
    auto s = pane.snapshotAt(clock.now());
    EXPECT_EQ(s.dragProgress, 1);
    EXPECT_EQ(s.dropped, 1);
    EXPECT_EQ(s.toggleOn, 1);
    EXPECT_FALSE(pane.isMoving());

    // Switched off: back to the start at once, and the whole drag again.
    advanceTo(3);
    pane.setReduceMotion(false);
    s = pane.snapshotAt(clock.now());
    EXPECT_EQ(s.dragProgress, 0);
    EXPECT_EQ(s.dropped, 0);
    EXPECT_EQ(s.toggleOn, 0);
    advanceTo(3 + 1.2);
    EXPECT_GT(pane.snapshotAt(clock.now()).dragProgress, 0.2);

    // Switched on during the drag: the finished state at once.
    pane.setReduceMotion(true);
    s = pane.snapshotAt(clock.now());
    EXPECT_EQ(s.dragProgress, 1);
    EXPECT_EQ(s.dragActive, 0);
    EXPECT_EQ(s.toggleOn, 1);
    EXPECT_FALSE(pane.isMoving());
}

TEST_F(SceneFixture, PaneRemovedDuringAWaitChangesNothingMore) {
    Pane pane(context, Pane::Pane::accessibility);
    pane.appear(false);
    advanceTo(0.3);
    pane.disappear();
    advanceTo(10);
    const auto s = pane.snapshotAt(clock.now());
    EXPECT_EQ(s.dragProgress, 0);
    EXPECT_EQ(s.dragActive, 0);
    EXPECT_EQ(s.toggleOn, 0);
    EXPECT_EQ(clock.pendingCount(), 0u);
}

// ---- The restart alert ---------------------------------------------------------------

TEST_F(SceneFixture, RestartPressTimeline) {
    Restart alert(context);
    alert.appear(false);
    struct Row {
        Seconds time;
        double pulse, pressed, tolerance;
    };
    // The ring from 0.8 s to 1.7 s; down at 1.95 s (fully at 2.07 s), up at
    // 2.13 s (fully at 2.33 s); then still.
    const Row rows[] = {
        {0.0, 1, 0, 1e-9},  {0.79, 1, 0, 1e-9}, {0.8, 0, 0, 1e-9},  {1.25, 0.8, 0, 0.15}, {1.7, 1, 0, 1e-9},
        {1.95, 1, 0, 1e-9}, {2.07, 1, 1, 1e-6}, {2.13, 1, 1, 1e-9}, {2.33, 1, 0, 1e-9},   {9, 1, 0, 1e-9},
    };
    for (const auto& row : rows) {
        advanceTo(row.time);
        const auto s = alert.snapshotAt(clock.now());
        EXPECT_NEAR(s.pulse, row.pulse, row.tolerance) << row.time;
        EXPECT_NEAR(s.pressed, row.pressed, row.tolerance) << row.time;
    }
    EXPECT_FALSE(alert.isMoving());
}

TEST_F(SceneFixture, RestartReduceMotionOnOffAndRemoval) {
    Restart alert(context);
    alert.appear(true);
    advanceTo(5);
    EXPECT_EQ(alert.snapshotAt(clock.now()).pulse, 1);
    EXPECT_EQ(alert.snapshotAt(clock.now()).pressed, 0);
    EXPECT_EQ(clock.pendingCount(), 0u);

    // Off: the script plays once, first ring 0.8 s later.
    alert.setReduceMotion(false);
    advanceTo(5.79);
    EXPECT_EQ(alert.snapshotAt(clock.now()).pulse, 1);
    advanceTo(5.8);
    EXPECT_EQ(alert.snapshotAt(clock.now()).pulse, 0);

    // On during the press: released at once.
    advanceTo(5 + 2.0);
    EXPECT_GT(alert.snapshotAt(clock.now()).pressed, 0.1);
    alert.setReduceMotion(true);
    EXPECT_EQ(alert.snapshotAt(clock.now()).pressed, 0);
    advanceTo(20);
    EXPECT_EQ(alert.snapshotAt(clock.now()).pressed, 0);

    // Removed during a wait: nothing more.
    Restart other(context);
    other.appear(false);
    const auto start = clock.now();
    clock.advanceTo(start + at(0.5));
    other.disappear();
    clock.advanceTo(start + at(5));
    EXPECT_EQ(other.snapshotAt(clock.now()).pulse, 1);
    EXPECT_EQ(other.snapshotAt(clock.now()).pressed, 0);
}

// ---- The cycle ---------------------------------------------------------------------------

struct PhaseRow {
    Seconds time;
    Phase phase;
    std::size_t scenesOnScreen;  // 2 while one slides out and the next in
};

TEST_F(SceneFixture, CycleTimelineWithFreshScenesAndDots) {
    Cycle cycle(context);
    cycle.appear(false);
    // Accessibility from 0 s, Bluetooth from 5 s, restart from 10 s,
    // Accessibility again from 14.6 s.
    const PhaseRow rows[] = {
        {0, Phase::accessibility, 1},    {4.99, Phase::accessibility, 1}, {5.0, Phase::bluetooth, 2},
        {6.5, Phase::bluetooth, 1},      {10.0, Phase::restart, 2},       {14.59, Phase::restart, 1},
        {14.6, Phase::accessibility, 2}, {19.6, Phase::bluetooth, 2},     {29.2, Phase::accessibility, 2},
    };
    GuideScene* previous = nullptr;
    for (const auto& row : rows) {
        advanceTo(row.time);
        EXPECT_EQ(cycle.phase(), row.phase) << row.time;
        EXPECT_EQ(cycle.scenesOnScreen(), row.scenesOnScreen) << row.time;
        if (row.scenesOnScreen == 2) {
            EXPECT_NE(cycle.phaseScene(), previous) << "a phase builds a new scene";
        }
        previous = cycle.phaseScene();
    }
    // Every pane begins its drag afresh when its phase begins.
    advanceTo(29.2 + 0.3);
    auto* pane = dynamic_cast<Pane*>(cycle.phaseScene());
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->pane(), Pane::Pane::accessibility);
    EXPECT_EQ(pane->snapshotAt(clock.now()).dragProgress, 0);
    advanceTo(29.2 + 2);
    EXPECT_GT(pane->snapshotAt(clock.now()).dragProgress, 0.9);

    // The highlighted dot follows the phase on the critically damped spring.
    advanceTo(29.2 + 5 + 2);
    const auto dots = cycle.dotSelectionAt(clock.now());
    EXPECT_NEAR(dots[0], 0, 1e-3);
    EXPECT_NEAR(dots[1], 1, 1e-3);
    EXPECT_NEAR(dots[2], 0, 1e-3);
    EXPECT_EQ(cycle.phase(), Phase::bluetooth);
}

TEST_F(SceneFixture, CycleReduceMotionOnOffAndRemoval) {
    Cycle still(context);
    still.appear(true);
    advanceTo(60);
    EXPECT_EQ(still.phase(), Phase::accessibility);
    auto* pane = dynamic_cast<Pane*>(still.phaseScene());
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->snapshotAt(clock.now()).toggleOn, 1) << "the first pane, finished";
    EXPECT_FALSE(still.isMoving());

    // Off: the cycle from the first pane, first change 5 s later.
    still.setReduceMotion(false);
    advanceTo(64.9);
    EXPECT_EQ(still.phase(), Phase::accessibility);
    advanceTo(65);
    EXPECT_EQ(still.phase(), Phase::bluetooth);
    advanceTo(71);
    EXPECT_EQ(still.phase(), Phase::restart);

    // On during the restart alert: the first pane at once, no animation, and the cycle stops.
    still.setReduceMotion(true);
    EXPECT_EQ(still.phase(), Phase::accessibility);
    EXPECT_EQ(still.scenesOnScreen(), 1u);
    EXPECT_EQ(still.dotSelectionAt(clock.now())[0], 1);
    advanceTo(120);
    EXPECT_EQ(still.phase(), Phase::accessibility);

    // Removed during a wait: no further phase change.
    Cycle moving(context);
    moving.appear(false);
    const auto start = clock.now();
    clock.advanceTo(start + at(3));
    moving.disappear();
    clock.advanceTo(start + at(40));
    EXPECT_EQ(moving.phase(), Phase::accessibility);
    EXPECT_EQ(clock.pendingCount(), 0u);
}

// ---- The ready rings -------------------------------------------------------------------

TEST_F(SceneFixture, RingsSpreadOneAfterAnotherAndRepeat) {
    GuideMenuBarReadyIllustration scene(context);
    EXPECT_FALSE(scene.isAnimating());
    scene.appear(false);
    EXPECT_TRUE(scene.isAnimating());
    struct Row {
        Seconds time;
        std::array<double, 3> side;  // across, in points
    };
    // Cycles start at 0, 0.85 and 1.7 s, then at 2.6, 3.45 and 4.3 s.
    const Row rows[] = {
        {0.0, {118, 118, 118}},
        {0.85, {118 * (1 + Curve::easeOut(2.6).ease(0.85 / 2.6)), 118, 118}},
        {1.7, {118 * (1 + Curve::easeOut(2.6).ease(1.7 / 2.6)), 118 * (1 + Curve::easeOut(2.6).ease(0.85 / 2.6)), 118}},
        {2.6, {118, 118 * (1 + Curve::easeOut(2.6).ease(1.75 / 2.6)), 118 * (1 + Curve::easeOut(2.6).ease(0.9 / 2.6))}},
        {3.45,
         {118 * (1 + Curve::easeOut(2.6).ease(0.85 / 2.6)), 118, 118 * (1 + Curve::easeOut(2.6).ease(1.75 / 2.6))}},
    };
    for (const auto& row : rows) {
        advanceTo(row.time);
        const auto rings = scene.ringsAt(clock.now());
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(rings[i].side, row.side[i], 1e-6) << row.time << " ring " << i;
            EXPECT_NEAR(rings[i].opacity, 0.4 * 0.55 * (2 - row.side[i] / 118), 1e-6) << row.time;
        }
    }
    // A ring is invisible at the end of its cycle.
    EXPECT_NEAR(scene.ringsAt(at(2.6 - 1e-6))[0].opacity, 0, 1e-4);
    EXPECT_NEAR(scene.ringsAt(at(2.6 - 1e-6))[0].side, 236, 1e-3);
    EXPECT_TRUE(scene.isMoving());
}

TEST_F(SceneFixture, RingsStillUnderReduceMotionAndSpreadAgainWhenItIsSwitchedOff) {
    GuideMenuBarReadyIllustration scene(context);
    scene.appear(true);
    advanceTo(1);
    const auto still = scene.ringsAt(clock.now());
    const std::array<double, 3> sides{132, 168, 204}, opacities{0.30, 0.18, 0.09};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(still[i].side, sides[i]);
        EXPECT_EQ(still[i].opacity, opacities[i]);
    }
    EXPECT_FALSE(scene.isMoving());

    // Off while showing: the rings spread again, from their start, staggered.
    scene.setReduceMotion(false);
    EXPECT_TRUE(scene.isMoving());
    advanceTo(1.5);
    auto rings = scene.ringsAt(clock.now());
    EXPECT_GT(rings[0].side, 118);
    EXPECT_EQ(rings[1].side, 118);
    advanceTo(1 + 0.85 + 0.3);
    EXPECT_GT(scene.ringsAt(clock.now())[1].side, 118);

    // On again: the still rings at once, no frames needed.
    scene.setReduceMotion(true);
    EXPECT_EQ(scene.ringsAt(clock.now())[2].side, 204);
    EXPECT_FALSE(scene.isMoving());

    // Removed: no more motion is asked for, and reduce motion changes nothing.
    scene.setReduceMotion(false);
    scene.disappear();
    EXPECT_FALSE(scene.isMoving());
    scene.setReduceMotion(true);
    EXPECT_FALSE(scene.reduceMotion());
}

// Paints each scene in both schemes without trouble and with visible content.
TEST_F(SceneFixture, ScenesPaintInBothSchemes) {
    test::qtApp();
    Cycle cycle(context);
    cycle.appear(false);
    GuideMenuBarReadyIllustration rings(context);
    rings.appear(false);
    for (auto scheme : {GuideColorScheme::Light, GuideColorScheme::Dark}) {
        for (Seconds t : {1.0, 6.2, 12.1}) {
            advanceTo(t + (scheme == GuideColorScheme::Dark ? 15 : 0));
            QImage image(360, 600, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter p(&image);
            cycle.paint(p, QRectF(0, 0, 360, 600), {scheme, false});
            rings.paint(p, QRectF(0, 0, 360, 600), {scheme, false});
            p.end();
            EXPECT_GT(qAlpha(image.pixel(180, 300)), 0) << t;
        }
    }
}

}  // namespace
}  // namespace vt
