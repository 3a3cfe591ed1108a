/*
 * Drives the file access illustration with a hand-moved clock and checks which phase it shows,
 * when its button pulses and how one scene replaces another. The timeline tests build a Fixture
 * for one status, call appear, then give rows of expected values; each row moves the clock on and
 * compares a fresh snapshot. Idle, failed and skipped cycle through dialog, picker and badge,
 * running leaves out the badge, and succeeded goes to the badge and stays. Changing the status or
 * reduce motion mid-run restarts the script, so the times expected afterwards count from that
 * moment. The last two tests cover layout geometry and painted pixels.
 */
#include "guide/panel/scenes/file_access_scene.h"

#include <gtest/gtest.h>

#include <QImage>
#include <optional>

#include "app/qt_app.h"
#include "support/manual_guide_clock.h"

namespace vt {
namespace {

using test::ManualGuideClock;
using Scene = GuideFileAccessIllustration;
using Phase = Scene::Phase;
using Status = GuideSetupStatus;

constexpr double kTolerance = 2e-3;

// One row of a timeline: the phase, the pulse, the highlighted dot and how
// many scenes are on screen (two while one slides out and the next in).
struct Row {
    double at;
    Phase phase;
    // 1 at rest; drops to 0 when a pulse starts and climbs back to 1 as the ring fades.
    double buttonPulse;
    // Index 0 to 2. It is compared only in rows with one scene on screen, so in a row with two it
    // documents the target but tests nothing.
    int selectedDot;
    std::size_t scenesOnScreen;
};

struct Fixture {
    explicit Fixture(Status status)
        : scene(
              clock, [this] { ++wakes; }, status) {}
    // Declared before the scene because members are built in order and the scene's constructor
    // takes the clock. The wake callback captures this, so a copied Fixture would still count into
    // the original.
    ManualGuideClock clock;
    int wakes = 0;
    Scene scene;

    void advanceTo(double seconds) { clock.advanceTo(fromSeconds(seconds)); }
    // Rows share one clock and one scene, so each continues from the state the previous row left;
    // list them in ascending time.
    void check(const Row& row) {
        advanceTo(row.at);
        const auto s = scene.snapshot();
        SCOPED_TRACE(testing::Message() << "at " << row.at << " s");
        // The std::string on one side makes this a comparison of text, and a failure prints phase
        // names instead of numbers.
        EXPECT_EQ(caseName(s.phase), std::string(caseName(row.phase)));
        EXPECT_NEAR(s.buttonPulse, row.buttonPulse, kTolerance);
        EXPECT_EQ(s.scenes.size(), row.scenesOnScreen);
        // While two scenes overlap, their effects and the dots may be part-way through the change,
        // so only the count above is checked then.
        if (row.scenesOnScreen == 1) {
            // Settled: the one scene is the phase's, fully there, and its dot alone is lit.
            EXPECT_EQ(s.scenes.front().phase, row.phase);
            EXPECT_TRUE(s.scenes.front().effect.isIdentity());
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(s.dots[i], i == row.selectedDot ? 1 : 0, kTolerance) << i;
        }
    }
    void check(std::initializer_list<Row> rows) {
        for (const auto& row : rows) check(row);
    }
};

// Expected buttonPulse `t` seconds after a pulse began. A pulse starting at 1.0 s reads
// pulseAt(0.45) at 1.45 s and has reached 1 again by 1.9 s.
double pulseAt(Seconds t) { return Curve::easeOut(0.9).progress(t); }

TEST(FileAccessScene, FullCycleEveryTenPointSixSeconds) {
    for (auto status : {Status::idle, Status::failed, Status::skipped}) {
        SCOPED_TRACE(caseName(status));
        Fixture f(status);
        f.scene.appear(false);
        // Phase changes fall at 3.8, 7.0 and 10.6 s, with pulses 1 s after the dialog and the
        // picker arrive. Rows half a millisecond before or after a boundary pin its time. The
        // second round adds 10.6 s: pulse at 11.6 s, picker at 14.4 s, dialog again at 21.2 s.
        f.check({
            {0.0, Phase::accessDialog, 1, 0, 1},  // already on screen: no change
            {0.9995, Phase::accessDialog, 1, 0, 1},
            {1.0005, Phase::accessDialog, pulseAt(0.0005), 0, 1},  // Select pulses
            {1.45, Phase::accessDialog, pulseAt(0.45), 0, 1},
            {1.9, Phase::accessDialog, 1, 0, 1},
            {3.7995, Phase::accessDialog, 1, 0, 1},
            {3.9, Phase::folderPicker, 1, 1, 2},  // the picker slides in
            {4.7995, Phase::folderPicker, 1, 1, 1},
            {4.8005, Phase::folderPicker, pulseAt(0.0005), 1, 1},  // Grant Access pulses
            {5.7, Phase::folderPicker, 1, 1, 1},
            {7.1, Phase::granted, 1, 2, 2},
            {10.5995, Phase::granted, 1, 2, 1},
            {10.7, Phase::accessDialog, 1, 0, 2},
            {11.6005, Phase::accessDialog, pulseAt(0.0005), 0, 1},  // the next round
            {14.4, Phase::folderPicker, 1, 1, 2},
            {21.1995, Phase::granted, 1, 2, 1},
            {21.3, Phase::accessDialog, 1, 0, 2},
        });
    }
}

TEST(FileAccessScene, RunningAlternatesDialogAndPickerEverySevenSeconds) {
    Fixture f(Status::running);
    f.scene.appear(false);
    // The first 7 s match the full cycle; then the dialog returns where the badge would have come.
    // Adding 7 s gives the second round: pulse at 8.0 s, picker at 10.8 s, dialog at 14.0 s.
    f.check({
        {1.0005, Phase::accessDialog, pulseAt(0.0005), 0, 1},
        {3.9, Phase::folderPicker, 1, 1, 2},
        {4.8005, Phase::folderPicker, pulseAt(0.0005), 1, 1},
        {6.9995, Phase::folderPicker, 1, 1, 1},
        {7.1, Phase::accessDialog, 1, 0, 2},  // back to the dialog, never the badge
        {8.0005, Phase::accessDialog, pulseAt(0.0005), 0, 1},
        {10.9, Phase::folderPicker, 1, 1, 2},
        {13.9995, Phase::folderPicker, 1, 1, 1},
        {14.1, Phase::accessDialog, 1, 0, 2},
    });
    // Samples several more rounds. The badge holds for 3.6 s in the full cycle, so steps of 0.25 s
    // could not jump over such a showing.
    for (double t = 14.1; t < 60; t += 0.25) {
        f.advanceTo(t);
        ASSERT_NE(f.scene.phase(), Phase::granted) << t;
    }
}

TEST(FileAccessScene, SucceededSpringsToTheBadgeAndStays) {
    Fixture f(Status::succeeded);
    // Before appear, even a succeeded scene holds the dialog. That is why the first row below,
    // still at 0 s, already has two scenes: the dialog leaving and the badge arriving.
    EXPECT_EQ(f.scene.snapshot().scenes.front().phase, Phase::accessDialog);  // the initial scene
    f.scene.appear(false);
    f.check({
        {0.0, Phase::granted, 1, 2, 2},
        {0.2, Phase::granted, 1, 2, 2},
        {1.0, Phase::granted, 1, 2, 1},
        {60.0, Phase::granted, 1, 2, 1},
    });
    EXPECT_FALSE(f.scene.isMoving());
    // No callback is left waiting on the clock, so the badge has no loop behind it that could
    // later replace it.
    EXPECT_EQ(f.clock.pendingCount(), 0u);
}

// The scene keeps its state across status changes; a new loop starts from what is on screen.
TEST(FileAccessScene, StatusChangesRestartTheLoopFromWhatIsOnScreen) {
    {
        SCOPED_TRACE("success while the picker shows: the badge, and it stays");
        Fixture f(Status::running);
        f.scene.appear(false);
        f.advanceTo(5.0);  // the picker, its pulse under way
        ASSERT_EQ(f.scene.phase(), Phase::folderPicker);
        f.scene.setStatus(Status::succeeded);
        // The pulse began at 4.8 s, so at 5.0 s it is 0.2 s in. The status change replaces the
        // phase at once but must not cut the ring short.
        f.check({
            {5.0, Phase::granted, pulseAt(0.2), 2, 2},  // the ring finishes its fade
            {6.0, Phase::granted, 1, 2, 1},
            {60.0, Phase::granted, 1, 2, 1},
        });
        EXPECT_EQ(f.clock.pendingCount(), 0u);
    }
    {
        SCOPED_TRACE("running while the badge shows: back to the dialog, dialog and picker only");
        Fixture f(Status::idle);
        f.scene.appear(false);
        f.advanceTo(8.0);
        ASSERT_EQ(f.scene.phase(), Phase::granted);
        f.scene.setStatus(Status::running);
        // Times count from the change at 8.0 s: pulse at 9.0 s, picker at 11.8 s, dialog at 15.0
        // s. The old loop would have kept the badge until 10.6 s.
        f.check({
            {8.0, Phase::accessDialog, 1, 0, 2},
            {9.0005, Phase::accessDialog, pulseAt(0.0005), 0, 1},
            {11.9, Phase::folderPicker, 1, 1, 2},
            {15.1, Phase::accessDialog, 1, 0, 2},
            {18.9, Phase::folderPicker, 1, 1, 2},
            {22.1, Phase::accessDialog, 1, 0, 2},
        });
    }
    {
        SCOPED_TRACE("running → failed mid-picker: the full cycle from the dialog");
        Fixture f(Status::running);
        f.scene.appear(false);
        f.advanceTo(6.0);
        f.scene.setStatus(Status::failed);
        // Counted from 6.0 s, the picker comes at 9.8 s and the badge at 13.0 s. Reaching the
        // badge shows that the full cycle has replaced the running loop.
        f.check({
            {6.0, Phase::accessDialog, 1, 0, 2},
            {7.0005, Phase::accessDialog, pulseAt(0.0005), 0, 1},
            {9.9, Phase::folderPicker, 1, 1, 2},
            {13.1, Phase::granted, 1, 2, 2},
        });
    }
}

TEST(FileAccessScene, ReduceMotionOnlyFadesTheScenesAndKeepsTheLoop) {
    Fixture f(Status::idle);
    f.scene.appear(true);
    f.check({
        {1.0005, Phase::accessDialog, pulseAt(0.0005), 0, 1},  // the pulses stay
        {3.9, Phase::folderPicker, 1, 1, 2},
    });
    // Mid-change: the outgoing dialog and the incoming picker only fade.
    auto s = f.scene.snapshot();
    // An ASSERT, since the lines below index both entries and a failure must end the test first.
    // The outgoing scene comes before the incoming one.
    ASSERT_EQ(s.scenes.size(), 2u);
    EXPECT_TRUE(s.scenes[0].removing);
    EXPECT_EQ(s.scenes[0].phase, Phase::accessDialog);
    EXPECT_EQ(s.scenes[1].phase, Phase::folderPicker);
    for (const auto& scene : s.scenes) {
        // A null extentFraction means no sideways offset; opacity strictly between 0 and 1 shows
        // that the fade is really under way 0.1 s into the change.
        EXPECT_TRUE(scene.effect.extentFraction.isNull());
        EXPECT_GT(scene.effect.opacity, 0);
        EXPECT_LT(scene.effect.opacity, 1);
    }
    f.check({{4.8005, Phase::folderPicker, pulseAt(0.0005), 1, 1}, {7.1, Phase::granted, 1, 2, 2}});

    // Switched off while the badge shows: the loop restarts, and the badge slides out to the leading edge.
    f.advanceTo(7.9);
    // The loop restarts at 7.9 s, which puts the next pulse at 8.9 s and the picker at 11.7 s.
    f.scene.setReduceMotion(false);
    f.advanceTo(8.0);
    s = f.scene.snapshot();
    ASSERT_EQ(s.scenes.size(), 2u);
    EXPECT_EQ(s.scenes[0].phase, Phase::granted);
    EXPECT_LT(s.scenes[0].effect.extentFraction.x(), 0);
    EXPECT_EQ(s.scenes[1].phase, Phase::accessDialog);
    EXPECT_GT(s.scenes[1].effect.extentFraction.x(), 0);  // in from the trailing edge
    f.check({{8.9005, Phase::accessDialog, pulseAt(0.0005), 0, 1}, {11.8, Phase::folderPicker, 1, 1, 2}});
}

TEST(FileAccessScene, ReduceMotionSwitchedOnMidSlideTurnsTheRemovalIntoAFade) {
    Fixture f(Status::idle);
    f.scene.appear(false);
    // The picker began to slide in at 3.8 s, so this is 0.05 s into the change.
    f.advanceTo(3.85);
    f.scene.setReduceMotion(true);  // restarts: springs back to the dialog, fading only
    f.advanceTo(3.9);
    const auto s = f.scene.snapshot();
    ASSERT_EQ(s.phase, Phase::accessDialog);
    // The number of scenes is left open here because the change was reversed half-way; only the
    // last one is inspected. The row at 4.8505 s then requires a single settled dialog.
    ASSERT_FALSE(s.scenes.empty());
    EXPECT_TRUE(s.scenes.back().effect.extentFraction.isNull());
    f.check({{4.8505, Phase::accessDialog, pulseAt(0.0005), 0, 1}, {7.75, Phase::folderPicker, 1, 1, 2}});
}

TEST(FileAccessScene, NothingChangesAfterRemoval) {
    for (auto status : {Status::idle, Status::running, Status::succeeded}) {
        SCOPED_TRACE(caseName(status));
        Fixture f(status);
        f.scene.appear(false);
        // The pulse ended at 1.9 s and the next change is due at 3.8 s; the succeeded badge has
        // settled by 1.0 s. With nothing in motion, the pulse can be compared exactly below.
        f.advanceTo(2.5);  // between changes, nothing moving
        f.scene.disappear();
        const auto before = f.scene.snapshot();
        EXPECT_EQ(f.clock.pendingCount(), 0u);
        // A status change normally starts a new script. After disappear it must schedule nothing,
        // even though failed would otherwise loop.
        f.scene.setStatus(Status::failed);
        f.advanceTo(60);
        const auto after = f.scene.snapshot();
        EXPECT_EQ(after.phase, before.phase);
        EXPECT_EQ(after.scenes.size(), 1u);
        EXPECT_EQ(after.buttonPulse, before.buttonPulse);
        EXPECT_EQ(f.clock.pendingCount(), 0u);
    }
}

TEST(FileAccessScene, LayoutInTheSidePanel) {
    // Comes before the layout call because Qt's font handling needs an application object.
    test::qtApp();
    const auto l = layoutFileAccess(QRectF(0, 0, 360, 600));
    // The dots 18 pt above the bottom; the scenes centred in the room above, 18 pt clear of both.
    EXPECT_EQ(l.dots, QRectF(165, 576, 30, 6));
    // The dots start at 576, so the area ends 18 above them at 558, and from 18 to 558 is 540. Its
    // centre, 288, is where both surfaces and the badge sit, not the stage's centre at 300.
    EXPECT_EQ(l.sceneArea, QRectF(0, 18, 360, 540));
    for (const QRectF& surface : {l.dialog, l.picker}) {
        EXPECT_DOUBLE_EQ(surface.width(), 238);
        // Centred: (360 - 238) / 2 = 61. With 13 of padding, content runs from 74 to 286, which
        // gives the list its width of 212.
        EXPECT_DOUBLE_EQ(surface.left(), 61);
        EXPECT_NEAR(surface.center().y(), 288, 1e-9);
    }
    EXPECT_EQ(l.chip, QRectF(74, l.dialog.top() + 13, 26, 26));
    EXPECT_DOUBLE_EQ(l.titleRect.left(), 108);
    EXPECT_DOUBLE_EQ(l.message.top(), l.chip.bottom() + 10);
    EXPECT_DOUBLE_EQ(l.selectButton.right(), 286);  // at the trailing edge
    EXPECT_DOUBLE_EQ(l.dialog.bottom(), l.selectButton.bottom() + 13);
    EXPECT_EQ(l.windowDots, QPointF(74, l.picker.top() + 13));
    EXPECT_DOUBLE_EQ(l.list.top(), l.windowDots.y() + 7 + 10);
    EXPECT_DOUBLE_EQ(l.list.width(), 212);
    EXPECT_DOUBLE_EQ(l.rows[0].top(), l.list.top() + 4);
    EXPECT_DOUBLE_EQ(l.rows[1].top(), l.rows[0].bottom() + 2);
    EXPECT_DOUBLE_EQ(l.rows[2].bottom(), l.list.bottom() - 4);
    EXPECT_DOUBLE_EQ(l.rows[1].width(), 204);
    EXPECT_DOUBLE_EQ(l.grantButton.right(), 286);
    EXPECT_DOUBLE_EQ(l.picker.bottom(), l.grantButton.bottom() + 13);
    EXPECT_NEAR(l.badge.badge.center().y(), 288, 1e-9);
}

TEST(FileAccessScene, PaintsTheSceneOnScreenAndItsDots) {
    test::qtApp();
    Fixture f(Status::idle);
    f.scene.appear(false);
    auto render = [&] {
        QImage image(360, 600, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds uninitialised pixels, so without this fill the alpha checks would
        // read leftovers.
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        f.scene.paint(p, QRectF(0, 0, 360, 600), GuideTheme{GuideColorScheme::Dark, false});
        // The painter must let go of the image before it is returned, as the local painter is
        // destroyed only after the return value is made.
        p.end();
        return image;
    };
    const auto l = layoutFileAccess(QRectF(0, 0, 360, 600));
    QImage image = render();
    EXPECT_EQ(qAlpha(image.pixel(l.dialog.left() + 6, l.dialog.center().y())), 255);
    EXPECT_GT(qAlpha(image.pixel(l.dots.left() + 3, l.dots.center().y())), 0);
    // The picker has settled by now and stays until 7.0 s, so its rows are at their laid-out
    // positions.
    f.advanceTo(5.0);
    image = render();
    // The selected folder row in the accent colour.
    const QColor row = image.pixelColor(l.rows[1].right() - 6, l.rows[1].center().y());
    // Looked up for the same dark scheme that render paints with; another scheme's accent could
    // differ.
    const QColor accent = GuideSystemColors::forScheme(GuideColorScheme::Dark).accent;
    EXPECT_NEAR(row.redF(), accent.redF(), 0.02);
    EXPECT_NEAR(row.blueF(), accent.blueF(), 0.02);
}

}  // namespace
}  // namespace vt
