#include "guide/panel/scenes/automation_consent_scene.h"

#include <gtest/gtest.h>

#include <QImage>
#include <optional>

#include "app/qt_app.h"
#include "support/manual_guide_clock.h"

namespace vt {
namespace {

using test::ManualGuideClock;
using Scene = GuideAutomationConsentIllustration;
using Phase = Scene::Phase;
using Status = GuideSetupStatus;

constexpr double kTolerance = 2e-3;

// One row of a timeline: the scene's values at a time (seconds on the clock).
// Scales are checked only where given.
struct Row {
    double at;
    Phase phase;
    double dialogOpacity;
    double badgeOpacity;
    double allowPulse;
    double allowPressed;
    std::optional<double> dialogScale = std::nullopt;
    std::optional<double> badgeScale = std::nullopt;
};

struct Fixture {
    explicit Fixture(Status status, std::string appName = "Keynote")
        : scene(
              clock, [this] { ++wakes; }, std::move(appName), status) {}
    ManualGuideClock clock;
    int wakes = 0;
    Scene scene;

    void advanceTo(double seconds) { clock.advanceTo(fromSeconds(seconds)); }
    void check(const Row& row) {
        advanceTo(row.at);
        const auto s = scene.snapshot();
        SCOPED_TRACE(testing::Message() << "at " << row.at << " s");
        EXPECT_EQ(caseName(s.phase), std::string(caseName(row.phase)));
        EXPECT_NEAR(s.dialogOpacity, row.dialogOpacity, kTolerance);
        EXPECT_NEAR(s.badgeOpacity, row.badgeOpacity, kTolerance);
        EXPECT_NEAR(s.allowPulse, row.allowPulse, kTolerance);
        EXPECT_NEAR(s.allowPressed, row.allowPressed, kTolerance);
        if (row.dialogScale) {
            EXPECT_NEAR(s.dialogScale, *row.dialogScale, kTolerance);
        }
        if (row.badgeScale) {
            EXPECT_NEAR(s.badgeScale, *row.badgeScale, kTolerance);
        }
    }
    void check(std::initializer_list<Row> rows) {
        for (const auto& row : rows) check(row);
    }
};

// The ease-out of one pulse, `t` seconds in.
double pulseAt(Seconds t) { return Curve::easeOut(0.9).progress(t); }

TEST(AutomationConsentScene, DemonstrationLoopsEverySevenPointThreeThreeSeconds) {
    for (auto status : {Status::idle, Status::failed, Status::skipped}) {
        SCOPED_TRACE(caseName(status));
        Fixture f(status);
        f.scene.appear(false);
        f.check({
            {0.0, Phase::hidden, 0, 0, 1, 0, 0.94, 0.85},
            {0.499, Phase::hidden, 0, 0, 1, 0},
            {1.45, Phase::dialog, 1, 0, 1, 0, 1.0},             // came up at 0.5 s on the spring
            {1.5005, Phase::dialog, 1, 0, pulseAt(0.0005), 0},  // first pulse
            {1.95, Phase::dialog, 1, 0, pulseAt(0.45), 0},
            {2.4, Phase::dialog, 1, 0, 1, 0},  // ring gone before the second
            {2.6005, Phase::dialog, 1, 0, pulseAt(0.0005), 0},
            {3.5, Phase::dialog, 1, 0, 1, 0},
            {3.72, Phase::dialog, 1, 0, 1, 1},  // pressed at 3.6 s in 0.12 s
            {3.98, Phase::dialog, 1, 0, 1, 0},  // released at 3.78 s in 0.2 s
            {4.129, Phase::dialog, 1, 0, 1, 0},
            {5.0, Phase::success, 0, 1, 1, 0, 0.94, 1.0},  // badge at 4.13 s
            {6.929, Phase::success, 0, 1, 1, 0},
            {7.13, Phase::hidden, 0, 0.5, 1, 0},  // halfway through the 0.4 s fade
            {7.33, Phase::hidden, 0, 0, 1, 0},
            {7.829, Phase::hidden, 0, 0, 1, 0},
            {8.8, Phase::dialog, 1, 0, 1, 0},  // the next round at 7.83 s
            {8.8305, Phase::dialog, 1, 0, pulseAt(0.0005), 0},
            {15.159, Phase::hidden, 0, 0, 1, 0},
            {16.1, Phase::dialog, 1, 0, 1, 0},  // and again at 15.16 s
        });
    }
}

TEST(AutomationConsentScene, RunningHoldsTheDialogAndPulsesEveryOnePointTwoSeconds) {
    Fixture f(Status::running);
    f.scene.appear(false);
    f.check({
        {0.0, Phase::dialog, 0, 0, 1, 0, 0.94},
        {0.25, Phase::dialog, std::clamp(1 - Curve::spring(0.5, 0.8).springDisplacement(1, 0, 0.25), 0.0, 1.0), 0, 1,
         0},
        {1.1995, Phase::dialog, 1, 0, 1, 0, 1.0},
        {1.2005, Phase::dialog, 1, 0, pulseAt(0.0005), 0},
        {2.1, Phase::dialog, 1, 0, 1, 0},  // each pulse ends before the next
        {2.4005, Phase::dialog, 1, 0, pulseAt(0.0005), 0},
        {3.6005, Phase::dialog, 1, 0, pulseAt(0.0005), 0},
        {30.0, Phase::dialog, 1, 0, pulseAt(0.0), 0},  // 30 s is a pulse's start
    });
}

TEST(AutomationConsentScene, SucceededGrowsTheBadgeInAndNothingMovesAfter) {
    Fixture f(Status::succeeded);
    f.scene.appear(false);
    f.check({
        {0.0, Phase::success, 0, 0, 1, 0, 0.94, 0.85},
        {0.1, Phase::success, 0, 1 - Curve::spring(0.5, 0.8).springDisplacement(1, 0, 0.1), 1, 0},
        {1.5, Phase::success, 0, 1, 1, 0, 0.94, 1.0},
        {60.0, Phase::success, 0, 1, 1, 0, 0.94, 1.0},
    });
    EXPECT_FALSE(f.scene.isMoving());
    EXPECT_EQ(f.clock.pendingCount(), 0u);
}

// The restarts: a new script resets the button, not the phase.
TEST(AutomationConsentScene, StatusChangesCarryThePhaseAcross) {
    {
        SCOPED_TRACE("running → failed: hidden at once, the dialog back 0.5 s later");
        Fixture f(Status::running);
        f.scene.appear(false);
        f.advanceTo(1.5);  // mid-pulse
        f.scene.setStatus(Status::failed);
        f.check({
            {1.5, Phase::hidden, 0, 0, pulseAt(0.3), 0},  // the ring under way finishes its fade
            {1.999, Phase::hidden, 0, 0, pulseAt(0.799), 0},
            {2.0005, Phase::dialog, 0, 0, pulseAt(0.8005), 0},
            {2.999, Phase::dialog, 1, 0, 1, 0},
            {3.0005, Phase::dialog, 1, 0, pulseAt(0.0005), 0},  // the demonstration's first pulse
        });
    }
    {
        SCOPED_TRACE("idle → running while the badge shows: back to the dialog, pulsing");
        Fixture f(Status::idle);
        f.scene.appear(false);
        f.advanceTo(5.0);
        ASSERT_EQ(f.scene.phase(), Phase::success);
        f.scene.setStatus(Status::running);
        f.check({
            {5.0, Phase::dialog, 0, 1, 1, 0},
            {6.0, Phase::dialog, 1, 0, 1, 0},
            {6.2005, Phase::dialog, 1, 0, pulseAt(0.0005), 0},
            {12.0, Phase::dialog, 1, 0, 1, 0},
        });
    }
    {
        SCOPED_TRACE("idle → running mid-press: the press resets at once");
        Fixture f(Status::idle);
        f.scene.appear(false);
        f.advanceTo(3.7);
        ASSERT_GT(f.scene.snapshot().allowPressed, 0.5);
        f.scene.setStatus(Status::running);
        f.check({{3.7, Phase::dialog, 1, 0, 1, 0}, {4.9005, Phase::dialog, 1, 0, pulseAt(0.0005), 0}});
    }
    {
        SCOPED_TRACE("running → succeeded: the dialog turns into the badge and stays");
        Fixture f(Status::running);
        f.scene.appear(false);
        f.advanceTo(2.0);
        f.scene.setStatus(Status::succeeded);
        f.check({
            {2.0, Phase::success, 1, 0, pulseAt(0.8), 0},
            {3.5, Phase::success, 0, 1, 1, 0, 0.94, 1.0},
            {40.0, Phase::success, 0, 1, 1, 0},
        });
        EXPECT_EQ(f.clock.pendingCount(), 0u);
    }
    {
        SCOPED_TRACE("the same status again changes nothing");
        Fixture f(Status::idle);
        f.scene.appear(false);
        f.advanceTo(2.0);
        f.scene.setStatus(Status::idle);
        f.check({{2.6005, Phase::dialog, 1, 0, pulseAt(0.0005), 0}});
    }
}

TEST(AutomationConsentScene, ReduceMotionFadesWithoutScalingAndRestartsTheLoop) {
    Fixture f(Status::idle);
    f.scene.appear(false);
    f.advanceTo(2.45);  // the dialog up, between the two pulses
    ASSERT_EQ(f.scene.phase(), Phase::dialog);
    f.scene.setReduceMotion(true);
    f.check({
        {2.45, Phase::hidden, 0, 0, 1, 0, 1.0, 1.0},  // gone at once, nothing scaled
        {3.15, Phase::dialog, 0.5, 0, 1, 0, 1.0},     // up at 2.95 s, halfway through the 0.4 s ease
        {3.35, Phase::dialog, 1, 0, 1, 0, 1.0},
        {3.9505, Phase::dialog, 1, 0, pulseAt(0.0005), 0},  // the pulses stay
        {6.2, Phase::dialog, 1, 0, 1, 1},                   // and the press
        {7.5, Phase::success, 0, 1, 1, 0, 1.0, 1.0},        // the badge only fades in
        {9.8, Phase::hidden, 0, 0, 1, 0},
        {10.7, Phase::dialog, 1, 0, 1, 0, 1.0},  // and it still loops
    });
    f.scene.setReduceMotion(false);
    f.check({
        {10.7, Phase::hidden, 0, 0, 1, 0, 0.94, 0.85},  // restarted, scaled again
        {11.2005, Phase::dialog, 0, 0, 1, 0},
        {12.1, Phase::dialog, 1, 0, 1, 0, 1.0},
    });
}

TEST(AutomationConsentScene, NothingChangesAfterRemoval) {
    // Each removed at a moment when nothing of it moves.
    const std::pair<Status, double> cases[] = {{Status::idle, 1.45}, {Status::running, 1.1}, {Status::succeeded, 1.45}};
    for (const auto& [status, removedAt] : cases) {
        SCOPED_TRACE(caseName(status));
        Fixture f(status);
        f.scene.appear(false);
        f.advanceTo(removedAt);
        f.scene.disappear();
        const auto before = f.scene.snapshot();
        EXPECT_EQ(f.clock.pendingCount(), 0u);
        f.advanceTo(40);
        const auto after = f.scene.snapshot();
        EXPECT_EQ(after.phase, before.phase);
        EXPECT_NEAR(after.dialogOpacity, before.dialogOpacity, kTolerance);
        EXPECT_NEAR(after.badgeOpacity, before.badgeOpacity, kTolerance);
        EXPECT_NEAR(after.allowPulse, before.allowPulse, kTolerance);
        // A status change after removal starts nothing either.
        f.scene.setStatus(Status::failed);
        EXPECT_EQ(f.clock.pendingCount(), 0u);
        EXPECT_EQ(f.scene.snapshot().phase, before.phase);
    }
}

TEST(AutomationConsentScene, WakesTheHostForEveryMotionAndSettles) {
    Fixture f(Status::idle);
    f.scene.appear(false);
    const int atStart = f.wakes;
    f.advanceTo(0.6);
    EXPECT_GT(f.wakes, atStart);
    EXPECT_TRUE(f.scene.isMoving());
    f.advanceTo(1.45);
    EXPECT_FALSE(f.scene.isMoving());  // between the dialog and the first pulse no frames are needed
    const int beforePulse = f.wakes;
    f.advanceTo(1.51);
    EXPECT_GT(f.wakes, beforePulse);
    EXPECT_TRUE(f.scene.isMoving());
}

TEST(AutomationConsentScene, DialogLayoutInTheSidePanel) {
    test::qtApp();
    const QRectF stage(0, 0, 360, 600);
    const auto l = layoutAutomationConsent("Keynote", stage);
    EXPECT_DOUBLE_EQ(l.dialog.width(), 212);
    EXPECT_DOUBLE_EQ(l.dialog.left(), 74);
    EXPECT_NEAR(l.dialog.center().y(), 300, 1e-9);
    // 16 pt padding: the icon on top, centred; the full-width buttons 180 pt wide.
    EXPECT_EQ(l.icon, QRectF(159, l.dialog.top() + 16, 42, 42));
    EXPECT_DOUBLE_EQ(l.message.top(), l.icon.bottom() + 11);
    EXPECT_DOUBLE_EQ(l.message.width(), 180);
    EXPECT_EQ(l.lines[0], QRectF(106, l.message.bottom() + 11, 148, 6));
    EXPECT_EQ(l.lines[1], QRectF(127, l.lines[0].bottom() + 4, 106, 6));
    EXPECT_DOUBLE_EQ(l.allow.top(), l.lines[1].bottom() + 11 + 3);
    EXPECT_DOUBLE_EQ(l.allow.left(), 90);
    EXPECT_DOUBLE_EQ(l.allow.width(), 180);
    EXPECT_DOUBLE_EQ(l.dontAllow.width(), 180);
    EXPECT_DOUBLE_EQ(l.dontAllow.top(), l.allow.bottom() + 7);
    EXPECT_DOUBLE_EQ(l.dialog.bottom(), l.dontAllow.bottom() + 16);
    EXPECT_TRUE(l.messageText.contains("Keynote"));
    // The badge: centred, padded 24 pt on each side of its widest line.
    EXPECT_NEAR(l.badge.badge.center().x(), 180, 1e-9);
    EXPECT_NEAR(l.badge.badge.center().y(), 300, 1e-9);
    EXPECT_NEAR(l.badge.symbol.height(), 42 * kSymbolScale, 1e-9);
    EXPECT_DOUBLE_EQ(l.badge.text.top(), l.badge.symbol.bottom() + 10);

    // A long name wraps the message onto more lines: taller, never wider, nothing cut.
    const auto longName = layoutAutomationConsent("An Unusually Long Presentation Application Name", stage);
    EXPECT_DOUBLE_EQ(longName.dialog.width(), 212);
    EXPECT_GT(longName.message.height(), l.message.height());
    EXPECT_NEAR(longName.dialog.height() - l.dialog.height(), longName.message.height() - l.message.height(), 1e-9);
    EXPECT_NEAR(wrappedTextHeight(longName.messageText, longName.messageFont, 180), longName.message.height(), 1e-9);
}

TEST(AutomationConsentScene, PaintsTheDialogOnlyWhileItShows) {
    test::qtApp();
    Fixture f(Status::idle);
    f.scene.appear(false);
    auto render = [&] {
        QImage image(360, 600, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        f.scene.paint(p, QRectF(0, 0, 360, 600), GuideTheme{});
        p.end();
        return image;
    };
    const QImage hidden = render();
    f.advanceTo(1.45);
    const QImage dialog = render();
    // Nothing drawn while hidden; the dialog's white surface at its centre once it shows.
    EXPECT_EQ(qAlpha(hidden.pixel(180, 300)), 0);
    EXPECT_EQ(qAlpha(dialog.pixel(76 + 4, 300)), 255);
}

}  // namespace
}  // namespace vt
