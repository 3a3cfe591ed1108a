/*
 * Checks a side panel of a setup guide at three levels: the values it is given, the background
 * object that turns them into a stage or a presenter backdrop, and the widget that draws it.
 * Inputs go in as one complete set through setInputs, and a stage keeps its scene for as long as
 * the illustration's identity string stays the same. Time comes from a manual clock, so
 * transitions and frames move on when a test advances it. Recording scenes write their calls to a
 * shared log, which shows the order in which scenes come and go. The last tests count frames,
 * compare partial repaints with whole ones and sample the painted colours.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <chrono>
#include <iterator>
#include <map>
#include <optional>
#include <vector>

#include "app/qt_app.h"
#include "guide/panel/guide_side_background.h"
#include "guide/panel/guide_side_panel.h"
#include "guide/panel/scenes/menu_bar_ready_scene.h"
#include "support/manual_guide_clock.h"

namespace vt {
namespace {

using namespace std::chrono_literals;
using Case = GuideIllustration::Case;
using Status = GuideSetupStatus;

// ---- The illustration value ------------------------------------------------

TEST(GuideIllustration, EqualityAndIdentityTable) {
    // Two separate relations are kept per pair. The combination of unequal values with one
    // identity is the case where a scene must be updated rather than rebuilt.
    struct Row {
        GuideIllustration a, b;
        bool equal;
        bool sameIdentity;
    };
    const auto consent = GuideIllustration::automationConsent;
    const auto files = GuideIllustration::powerPointFileAccess;
    const Row rows[] = {
        {consent("Keynote", Status::idle), consent("Keynote", Status::idle), true, true},
        {consent("Keynote", Status::idle), consent("Keynote", Status::running), false, true},
        {consent("Keynote", Status::idle), consent("Microsoft PowerPoint", Status::idle), false, false},
        {files(Status::idle), files(Status::idle), true, true},
        {files(Status::running), files(Status::failed), false, true},
        {GuideIllustration::systemPermissions(), GuideIllustration::systemPermissions(), true, true},
        {GuideIllustration::systemPermissions(), GuideIllustration::menuBarReady(), false, false},
        {GuideIllustration::systemPermissions(), files(Status::idle), false, false},
        {GuideIllustration::menuBarReady(), consent("", Status::idle), false, false},
    };
    // Both identities are streamed after the first check so that a failing row can be recognised;
    // the rows themselves carry no name.
    for (const auto& row : rows) {
        EXPECT_EQ(row.a == row.b, row.equal) << row.a.identity() << " / " << row.b.identity();
        EXPECT_EQ(row.a.identity() == row.b.identity(), row.sameIdentity) << row.a.identity();
    }
    // These strings take in the application name but not the status. The recording scenes below
    // build their names from them, so a changed spelling also breaks the expected event list.
    EXPECT_EQ(consent("Keynote", Status::succeeded).identity(), "automation-Keynote");
    EXPECT_EQ(files(Status::skipped).identity(), "file-access");
    EXPECT_EQ(GuideIllustration::systemPermissions().identity(), "system-permissions");
    EXPECT_EQ(GuideIllustration::menuBarReady().identity(), "menu-bar-ready");
}

// ---- The stage's identity rule -----------------------------------------------------

// A scene that records what the stage does to it.
struct SceneLog {
    // In the order of the calls. The scenes hold a plain pointer to the log, so it has to outlive
    // every one of them, including those destroyed with the panel.
    std::vector<std::string> events;
};
class RecordingScene final : public GuideScene {
public:
    RecordingScene(GuideSceneContext context, SceneLog& log, std::string name)
        : GuideScene(std::move(context)), log_(&log), name_(std::move(name)) {}
    // Disappearing and being destroyed are logged apart because a scene that is fading out has
    // already been told to disappear but is still held by the stage.
    ~RecordingScene() override { log_->events.push_back(name_ + " destroyed"); }
    void appear(bool reduceMotion) override {
        log_->events.push_back(name_ + " appear " + (reduceMotion ? "still" : "moving"));
    }
    void disappear() override { log_->events.push_back(name_ + " disappear"); }
    void setReduceMotion(bool on) override { log_->events.push_back(name_ + " reduceMotion " + (on ? "on" : "off")); }
    // Records the status alone. The stage calls this for a new value with the same identity; a
    // newly built scene gets no such call, as the expected list below shows.
    void update(const GuideIllustration& i) override {
        log_->events.push_back(name_ + " status " + caseName(i.status));
    }
    void paint(QPainter&, const QRectF&, const GuideTheme&) override {}
    // A recording scene has no motion of its own, so whatever is still moving in a stage test
    // comes from the transition around it.
    bool isMoving() const override { return false; }

private:
    SceneLog* log_;
    std::string name_;
};

// The lambdas keep references to both arguments, which must therefore live as long as the factory
// and whatever holds it. The number is raised at each build, so the second scene built is marked
// #2 even if its identity was seen before.
GuideSceneFactory recordingFactory(SceneLog& log, int& made) {
    GuideSceneFactory factory;
    for (auto kind : {Case::automationConsent, Case::powerPointFileAccess, Case::systemPermissions}) {
        factory.set(kind, [&log, &made](const GuideIllustration& i, const GuideSceneContext& c) {
            return std::make_unique<RecordingScene>(c, log, i.identity() + "#" + std::to_string(++made));
        });
    }
    return factory;  // menuBarReady: no scene
}

// GoogleTest builds a new fixture for each test, so the log starts empty and the first scene is #1
// every time.
struct StageFixture : ::testing::Test {
    // The panel holds pixmaps: Qt first.
    QApplication& app = test::qtApp();
    test::ManualGuideClock clock;
    SceneLog log;
    int made = 0;
    int wakes = 0;
    // Declared last on purpose of lifetime: members are built in order and destroyed in reverse.
    // The clock, the log and the counter exist before the panel uses them, and are still there
    // when the panel's remaining scenes log their destruction.
    GuideSideBackground panel{clock, [this] { ++wakes; }, recordingFactory(log, made)};

    // Each call replaces the whole set of inputs. Leaving out the application therefore also means
    // leaving the presenter page, and leaving out reduceMotion switches it off again.
    void show(std::optional<GuideIllustration> illustration, std::optional<PresenterAppType> app = {},
              bool animated = false, bool reduceMotion = false) {
        GuideSidePanelInputs inputs{std::move(illustration), app, reduceMotion, GuideColorScheme::Light};
        if (animated) {
            // The inputs have to be set inside the callback for the change to take the 0.35 s
            // curve; the same call outside it is the unanimated case.
            withAnimation(Curve::easeInOut(0.35), [&] { panel.setInputs(inputs); });
        } else {
            panel.setInputs(inputs);
        }
    }
    // Null has two meanings here: there is no stage because the backdrop is showing, or the stage
    // has no scene. Tests that care check the stage as well.
    GuideScene* scene() { return panel.stage() ? panel.stage()->scene() : nullptr; }
};

TEST_F(StageFixture, SceneLivesAcrossStatusChangesAndIsReplacedOnlyForAnotherIdentity) {
    show(GuideIllustration::automationConsent("Keynote", Status::idle));
    // Kept for comparing addresses. That works as long as the first scene is alive, which the
    // scene count of 1 and then 2 confirms below.
    GuideScene* first = scene();
    ASSERT_NE(first, nullptr);
    show(GuideIllustration::automationConsent("Keynote", Status::running), {}, true);
    EXPECT_EQ(scene(), first);
    show(GuideIllustration::automationConsent("Keynote", Status::succeeded), {}, true);
    EXPECT_EQ(scene(), first);
    EXPECT_EQ(panel.stage()->scenesOnScreen(), 1u) << "a status change plays no transition";
    EXPECT_EQ(made, 1);

    // Another application: a new scene fades in while the old one fades out.
    show(GuideIllustration::automationConsent("Microsoft PowerPoint", Status::idle), {}, true);
    // The old scene is still held while it fades, so the new one cannot have been given its
    // address and the inequality is meaningful.
    GuideScene* second = scene();
    EXPECT_NE(second, first);
    EXPECT_EQ(panel.stage()->scenesOnScreen(), 2u);
    // One second is well past the 0.35 s fade. The stage lets go of the Keynote scene here, which
    // is why its destruction is logged before scene #2 disappears.
    clock.advanceBy(1s);
    EXPECT_EQ(panel.stage()->scenesOnScreen(), 1u);

    // The same identity after a status change of the file-access scene.
    show(GuideIllustration::powerPointFileAccess(Status::running));
    GuideScene* files = scene();
    show(GuideIllustration::powerPointFileAccess(Status::failed));
    EXPECT_EQ(scene(), files);

    // None: only the glows remain; then a new scene.
    show(std::nullopt);
    // Without an illustration the scene goes at once, and so does the PowerPoint scene that was
    // still held from the previous change, since the clock had not moved since then.
    EXPECT_EQ(scene(), nullptr);
    EXPECT_EQ(panel.stage()->scenesOnScreen(), 0u);
    show(GuideIllustration::powerPointFileAccess(Status::failed));
    EXPECT_NE(scene(), nullptr);

    // The order matters as much as the content. An outgoing scene disappears before its successor
    // appears, and is destroyed later. The last show uses the same identity and status as the one
    // before the gap, yet builds #4: a scene is not remembered across an empty stage. The
    // destruction of #4 is missing because the fixture is still alive at the comparison.
    const std::vector<std::string> expected = {
        "automation-Keynote#1 appear moving",
        "automation-Keynote#1 status running",
        "automation-Keynote#1 status succeeded",
        "automation-Keynote#1 disappear",
        "automation-Microsoft PowerPoint#2 appear moving",
        "automation-Keynote#1 destroyed",
        "automation-Microsoft PowerPoint#2 disappear",
        "file-access#3 appear moving",
        "file-access#3 status failed",
        "file-access#3 disappear",
        "automation-Microsoft PowerPoint#2 destroyed",
        "file-access#3 destroyed",
        "file-access#4 appear moving",
    };
    EXPECT_EQ(log.events, expected);
}

TEST_F(StageFixture, BackdropWinsOverTheIllustrationAndLeavingItBuildsANewStage) {
    show(GuideIllustration::systemPermissions());
    GuideIllustrationStage* firstStage = panel.stage();
    GuideScene* firstScene = scene();
    ASSERT_NE(firstScene, nullptr);

    // The illustration is still passed, so this shows that an application takes precedence and
    // does not depend on the illustration being absent.
    show(GuideIllustration::systemPermissions(), PresenterAppType::keynote, true);
    ASSERT_NE(panel.backdrop(), nullptr);
    EXPECT_EQ(panel.stage(), nullptr);
    EXPECT_EQ(panel.backdrop()->app(), PresenterAppType::keynote);
    // The clock has not moved since the animated change, so the scene has been told to disappear
    // but its destruction has not been logged yet.
    EXPECT_EQ(log.events.back(), "system-permissions#1 disappear");

    // Another application recolours the same backdrop.
    GuidePresenterAppBackdrop* backdrop = panel.backdrop();
    // The illustration is dropped in the same step; the backdrop depends on an application being
    // set, not on which one or on the illustration beside it.
    show(std::nullopt, PresenterAppType::googleSlides, true);
    EXPECT_EQ(panel.backdrop(), backdrop);

    show(GuideIllustration::systemPermissions(), {}, true);
    EXPECT_NE(panel.stage(), nullptr);
    EXPECT_NE(scene(), nullptr);
    // The count settles this where an address could not, since a new scene may be placed where an
    // old one was. The identity is the same as at the start, so only a new stage explains the
    // second build.
    EXPECT_EQ(made, 2) << "leaving the presenter page starts a new scene";
    (void)firstStage;
}

TEST_F(StageFixture, ReduceMotionReachesTheSceneAndMakesTheSceneChangeAFade) {
    show(GuideIllustration::systemPermissions(), {}, false, true);
    EXPECT_EQ(log.events.back(), "system-permissions#1 appear still");
    // Same identity, so the running scene is told about the setting and the count stays at 1;
    // rebuilding it would restart its script.
    show(GuideIllustration::systemPermissions(), {}, false, false);
    EXPECT_EQ(log.events.back(), "system-permissions#1 reduceMotion off");
    EXPECT_EQ(made, 1);

    // Both transitions are looked at where the scene is fully transparent. The ordinary one is
    // then also 2 % smaller, while the one for reduce motion keeps the scale at exactly 1, which
    // leaves a pure fade.
    const auto moving = GuideIllustrationStage::sceneTransition(false).effect(0, false);
    EXPECT_EQ(moving.opacity, 0);
    EXPECT_NEAR(moving.scale, 0.98, 1e-12);
    const auto still = GuideIllustrationStage::sceneTransition(true).effect(0, true);
    EXPECT_EQ(still.opacity, 0);
    EXPECT_EQ(still.scale, 1);
}

// The factory has no entry for this case. The stage must exist all the same and keep the identity,
// so a null scene is a normal state for callers to handle.
TEST_F(StageFixture, ACaseWithoutASceneShowsTheGlowsAlone) {
    show(GuideIllustration::menuBarReady());
    ASSERT_NE(panel.stage(), nullptr);
    EXPECT_EQ(scene(), nullptr);
    EXPECT_EQ(panel.stage()->identity(), std::optional<std::string>("menu-bar-ready"));
}

// ---- Layout numbers at 360 × 600 ------------------------------------------------------

void expectRect(const QRectF& actual, const QRectF& expected, const char* what) {
    // The four checks do not stop at the first failure, so a wrong rectangle reports every side
    // that is off. The tolerance absorbs rounding in products such as 360 × 0.92.
    EXPECT_NEAR(actual.x(), expected.x(), 1e-9) << what;
    EXPECT_NEAR(actual.y(), expected.y(), 1e-9) << what;
    EXPECT_NEAR(actual.width(), expected.width(), 1e-9) << what;
    EXPECT_NEAR(actual.height(), expected.height(), 1e-9) << what;
}

TEST(SidePanelLayout, GlowsBackdropAndCardInTheGuidesPanel) {
    const QRectF panel(0, 0, 360, 600);
    for (auto scheme : {GuideColorScheme::Light, GuideColorScheme::Dark}) {
        // The expected rectangles are the same for both schemes; only blur and colour differ. In
        // terms of the panel, 331.2 × 240 is 92 % of the width by 40 % of the height, and the
        // shift of 12 is 2 % of the height. The first glow thus starts at x = 14.4 and y = 192.
        const auto glows = stageGlows(panel, scheme);
        // 331.2 × 240 moved 12 down; 266.4 × 180 moved 30 up.
        expectRect(glows[0].rect, QRectF(180 - 165.6, 300 - 120 + 12, 331.2, 240), "glow 1");
        expectRect(glows[1].rect, QRectF(180 - 133.2, 300 - 90 - 30, 266.4, 180), "glow 2");
    }
    EXPECT_EQ(stageGlows(panel, GuideColorScheme::Dark)[0].blurRadius, 44);
    EXPECT_EQ(stageGlows(panel, GuideColorScheme::Light)[0].blurRadius, 56);
    EXPECT_NEAR(stageGlows(panel, GuideColorScheme::Light)[1].color.alphaF(), 0.40, 1e-3);

    // 320.4 × 298.8 is 89 % of the panel's width by 49.8 % of its height, centred. The card is
    // measured against this frame, not the panel: 320.4 × 0.91 = 291.564 and 298.8 × 0.72 =
    // 215.136, with offsets of 0.5 % of the width and 1 % of the height.
    const QRectF frame = GuideSideBackground::backdropFrame(panel);
    expectRect(frame, QRectF(180 - 160.2, 300 - 149.4, 320.4, 298.8), "backdrop");
    const auto layout = presenterBackdropLayout(frame, GuideColorScheme::Dark);
    // The card: 291.564 × 215.136, 1.602 left and 2.988 up, tilted 2° anticlockwise.
    EXPECT_NEAR(layout.card.width(), 291.564, 1e-9);
    EXPECT_NEAR(layout.card.height(), 215.136, 1e-9);
    EXPECT_NEAR(layout.card.center().x() - frame.center().x(), -1.602, 1e-9);
    EXPECT_NEAR(layout.card.center().y() - frame.center().y(), -2.988, 1e-9);
    EXPECT_EQ(layout.cardRotation, -2);
    // Glow A is larger and fainter in light mode.
    const auto light = presenterBackdropLayout(frame, GuideColorScheme::Light);
    EXPECT_GT(light.glowA.width(), layout.glowA.width());
    EXPECT_NEAR(layout.glowA.width(), 320.4 * 0.78, 1e-9);
    EXPECT_NEAR(light.glowA.height(), 298.8 * 0.56, 1e-9);
}

TEST(PresenterBackdrop, AccentsCaptionsAndTheColourSpring) {
    EXPECT_EQ(presenterAccentColor(PresenterAppType::powerPoint, GuideColorScheme::Dark),
              GuideIllustrationPalette::warmOrange());
    EXPECT_EQ(presenterAccentColor(PresenterAppType::powerPoint, GuideColorScheme::Light), srgb(1.0, 0.56, 0.30));
    EXPECT_EQ(presenterAccentColor(PresenterAppType::keynote, GuideColorScheme::Dark),
              GuideIllustrationPalette::keynoteBlue());
    EXPECT_EQ(presenterAccentColor(PresenterAppType::googleSlides, GuideColorScheme::Light), srgb(1.0, 0.78, 0.24));
    EXPECT_STREQ(presenterCaption(PresenterAppType::keynote), "Apple Keynote");

    test::ManualGuideClock clock;
    GuidePresenterAppBackdrop backdrop(clock, PresenterAppType::powerPoint, GuideColorScheme::Dark);
    // Starts the spring at clock time zero, with no withAnimation around it: the backdrop animates
    // a change of application by itself.
    backdrop.setApp(PresenterAppType::keynote);
    const QColor from = GuideIllustrationPalette::warmOrange(), to = GuideIllustrationPalette::keynoteBlue();
    double lastBlue = from.blueF();
    // Critically damped: the blue rises steadily to Keynote's and never passes it.
    for (int ms = 0; ms <= 1000; ms += 20) {
        // The colour is asked for at a given time while the clock stays at zero, so the whole
        // curve can be sampled without frames.
        const QColor c = backdrop.accentAt(std::chrono::milliseconds(ms));
        // The small slack allows for rounding in the colour channels, which QColor stores as
        // integers; a real dip or overshoot would be larger.
        EXPECT_GE(c.blueF(), lastBlue - 1e-6) << ms;
        EXPECT_LE(c.blueF(), to.blueF() + 1e-3) << ms;
        lastBlue = c.blueF();
    }
    EXPECT_GT(backdrop.accentAt(100ms).blueF(), from.blueF() + 0.2);
    EXPECT_NEAR(backdrop.accentAt(1s).blueF(), to.blueF(), 2e-3);
    EXPECT_NEAR(backdrop.captionAmountAt(0ms), 0, 1e-9);
    EXPECT_NEAR(backdrop.captionAmountAt(1s), 1, 1e-3);

    // A scheme change is not animated.
    clock.advanceTo(2s);
    // Two seconds on, the spring has settled at Keynote's blue. The colour is then read without
    // moving the clock again, so the exact match shows that the light accent applies at once, and
    // that no new motion has begun.
    backdrop.setColorScheme(GuideColorScheme::Light);
    EXPECT_EQ(backdrop.accent(), srgb(0.34, 0.62, 1.0));
    EXPECT_FALSE(backdrop.isMoving());
}

// ---- The panel widget: frames only while visible ------------------------------------------

TEST(GuideSidePanelWidget, NoFramesWhileHiddenOrClosedAndTheyResumeOnShow) {
    test::qtApp();
    test::ManualGuideClock clock;
    GuideSidePanel panel(clock);
    panel.resize(GuideSidePanel::kWidth, 600);
    panel.setInputs({GuideIllustration::menuBarReady(), {}, false, GuideColorScheme::Dark});
    panel.show();
    clock.advanceBy(1s);
    // Visible and with rings that keep spreading, the panel goes on asking for frames. The bound
    // of 50 in one second is loose, so it does not tie the test to an exact frame rate.
    EXPECT_TRUE(panel.isDrawingFrames());
    EXPECT_GT(clock.framesDelivered(), 50u);

    panel.hide();
    // Read after hiding, so frames up to that moment do not count. The clock is manual, which
    // makes exact equality a fair demand for the 30 s that follow.
    const auto before = clock.framesDelivered();
    clock.advanceBy(30s);
    EXPECT_EQ(clock.framesDelivered(), before);
    // Stronger than the unchanged count: a hidden panel has given up its subscription rather than
    // ignoring the frames it is sent.
    EXPECT_EQ(clock.frameSubscriberCount(), 0u);

    // A scene change while hidden asks for no frames either.
    panel.setInputs({GuideIllustration::systemPermissions(), {}, false, GuideColorScheme::Dark});
    // Long enough for several phase changes of the permissions cycle, which would show up here if
    // the new scene could wake a hidden panel.
    clock.advanceBy(20s);
    EXPECT_EQ(clock.framesDelivered(), before);

    panel.show();
    clock.advanceBy(1s);
    EXPECT_GT(clock.framesDelivered(), before);
    panel.close();
    // Closing is checked separately from hiding, after the panel has been drawing again, so there
    // is a live subscription to end.
    const auto closed = clock.framesDelivered();
    clock.advanceBy(30s);
    EXPECT_EQ(clock.framesDelivered(), closed);
}

TEST(GuideSidePanelWidget, StillScenesStopTheFrames) {
    test::qtApp();
    test::ManualGuideClock clock;
    GuideSidePanel panel(clock);
    panel.resize(GuideSidePanel::kWidth, 600);
    panel.setInputs({GuideIllustration::menuBarReady(), {}, true, GuideColorScheme::Light});
    panel.show();
    // Leaves time for anything that runs on first showing to finish before the panel is expected
    // to be idle.
    clock.advanceBy(2s);
    EXPECT_FALSE(panel.isDrawingFrames()) << "three still rings need no frames";
    // Reduce motion switched off: the rings spread again, with frames.
    panel.setInputs({GuideIllustration::menuBarReady(), {}, false, GuideColorScheme::Light});
    // The same illustration with another motion setting has to wake an idle panel; no hiding and
    // showing is needed in between.
    clock.advanceBy(100ms);
    EXPECT_TRUE(panel.isDrawingFrames());
    panel.hide();
}

TEST(GuideSidePanelWidget, FramesRepaintOnlyWhatMoves) {
    test::qtApp();
    test::ManualGuideClock clock;
    // The wake callback does nothing because no widget is listening here; the test advances the
    // clock and asks for the area itself.
    GuideSideBackground panel(clock, [] {});
    const QRectF rect(0, 0, 360, 600);
    panel.setInputs({GuideIllustration::menuBarReady(), {}, false, GuideColorScheme::Light});
    clock.advanceBy(1s);
    // The rings reach 236 pt across with a 3 pt line: a square about the centre.
    const QRectF rings = panel.movingArea(rect);
    // 236 + 2 × 3 = 242. The full line width is allowed on each side, although a line centred on
    // the edge sticks out by half of it, 1.5 pt.
    EXPECT_NEAR(rings.width(), 242, 1e-9);
    EXPECT_EQ(rings.center(), rect.center());
    // A scene change repaints the whole panel while it fades.
    withAnimation(Curve::easeInOut(0.35), [&] {
        panel.setInputs({GuideIllustration::systemPermissions(), {}, false, GuideColorScheme::Light});
    });
    // Asked for without advancing the clock, at the very start of the fade. The old and new scenes
    // may both change pixels outside the rings' square, so the small area would leave stale ones
    // behind.
    EXPECT_EQ(panel.movingArea(rect), rect);
    // Still rings: nothing moves.
    panel.setInputs({GuideIllustration::menuBarReady(), {}, true, GuideColorScheme::Light});
    // The fade begun above must run out first; until then the area would not be empty even with
    // still rings.
    clock.advanceBy(2s);
    EXPECT_TRUE(panel.movingArea(rect).isEmpty());
}

// Keeps a picture of the panel up to date the way the screen is: on each of
// the panel's paint events only the event's region is painted again.
class RepaintedPicture final : public QObject {
public:
    // The image takes the panel's size at this moment and does not follow later changes, so the
    // panel must be resized first. It must also be built before the panel is shown, or the first
    // whole paint is missed. The panel is not owned.
    explicit RepaintedPicture(GuideSidePanel& panel)
        : panel_(&panel), image_(panel.size(), QImage::Format_ARGB32_Premultiplied) {
        image_.fill(Qt::black);
        panel.installEventFilter(this);
    }
    const QImage& image() const { return image_; }
    // Guards the comparison against proving nothing: if every paint covered the whole panel, the
    // pictures would match trivially. The test asks for more than a tenth of the script's frames
    // to be partial.
    long partialPaints() const { return partialPaints_; }

protected:
    // Watches the paint event without consuming it: the base class's result is returned, so the
    // panel still paints itself as usual.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == panel_ && event->type() == QEvent::Paint) {
            const QRegion region = static_cast<QPaintEvent*>(event)->region();
            if (region != QRegion(panel_->rect())) ++partialPaints_;
            QPainter p(&image_);
            // The background is painted in full but clipped to the event's region. A pixel that
            // changed outside that region keeps its old colour here, as it would on the screen.
            p.setClipRegion(region);
            panel_->background().paint(p, panel_->rect());
        }
        return QObject::eventFilter(watched, event);
    }

private:
    GuideSidePanel* panel_;
    QImage image_;
    long partialPaints_ = 0;
};

// One scene's script for the test below: its inputs, how long it runs and a
// change of inputs on the way (a status change), if any.
struct RepaintScript {
    // Times count from the start of the script. laterAt has a meaning only when later is set, and
    // must be below length for the change to happen.
    GuideSidePanelInputs start;
    std::chrono::milliseconds length;
    std::optional<GuideSidePanelInputs> later = std::nullopt;
    std::chrono::milliseconds laterAt{};
};

GuideSidePanelInputs consentScene(Status status) {
    return {GuideIllustration::automationConsent("Keynote", status), {}, false, GuideColorScheme::Dark};
}
GuideSidePanelInputs fileAccessScene(Status status) {
    return {GuideIllustration::powerPointFileAccess(status), {}, false, GuideColorScheme::Light};
}

// The scripts with their names. Each is made when its test runs: the inputs hold Qt values.
struct NamedRepaintScript {
    // Becomes the last part of the test's name, so GoogleTest needs it to be unique and made of
    // letters, digits and underscores.
    const char* name;
    RepaintScript (*make)();
};
// The lambdas capture nothing and so convert to plain function pointers, which lets the table be
// constexpr while the inputs are built on call.
constexpr NamedRepaintScript kRepaintScripts[] = {
    {"ReadyRings",
     [] {
         // The first ring starts over at 2.6 s, so 3 s takes in a whole spread and the jump back
         // to the small size.
         return RepaintScript{{GuideIllustration::menuBarReady(), {}, false, GuideColorScheme::Dark}, 3000ms};
     }},
    {"PermissionsCycle",
     [] {
         // The phases change at 5, 10 and 14.6 s. The script runs just past the last of these to
         // include the slide back to the first pane.
         return RepaintScript{{GuideIllustration::systemPermissions(), {}, false, GuideColorScheme::Light}, 15200ms};
     }},
    {"ConsentDemonstration",
     [] {
         return RepaintScript{consentScene(Status::idle), 7600ms};
     }},
    {"ConsentRunningThenFailed",
     [] {
         // The change comes at 2.7 s of 4 s, leaving 1.3 s in which the failed state is compared
         // frame by frame.
         return RepaintScript{consentScene(Status::running), 4000ms, consentScene(Status::failed), 2700ms};
     }},
    {"FileAccessDemonstration",
     [] {
         return RepaintScript{fileAccessScene(Status::idle), 11000ms};
     }},
    {"FileAccessSucceedsOnThePicker",
     [] {
         return RepaintScript{fileAccessScene(Status::idle), 6000ms, fileAccessScene(Status::succeeded), 4100ms};
     }},
};

// Each scene's script is a test of its own: together they paint some 2,800
// frames twice over, which took over a minute under the thread sanitizer.
class GuideSidePanelRepaint : public ::testing::TestWithParam<int> {};

// Frames repaint only the moving part of the panel: after every frame of the
// scene's script the panel looks exactly as if it had been painted whole.
TEST_P(GuideSidePanelRepaint, FramesThatRepaintAPartLookLikeWholeFrames) {
    test::qtApp();
    // Must follow the creation of the Qt application, since this call builds the inputs.
    const auto row = kRepaintScripts[GetParam()].make();
    test::ManualGuideClock clock;
    GuideSidePanel panel(clock);
    panel.resize(GuideSidePanel::kWidth, 600);
    RepaintedPicture picture(panel);
    panel.setInputs(row.start);
    panel.show();
    // Delivers the first paint, which fills the picture; without it the first comparison would be
    // against plain black.
    test::processEvents();
    bool changed = false;
    for (auto at = GuideClock::Duration::zero(); at < row.length; at += GuideClock::kFrameInterval) {
        clock.advanceTo(at);
        // Applied on the first frame at or after laterAt, which need not fall on a frame boundary.
        // The flag keeps it from being applied again on the frames that follow.
        if (row.later && !changed && at >= row.laterAt) {
            panel.setInputs(*row.later);
            changed = true;
        }
        // Widget updates are posted, not painted at once. They must be delivered before the
        // comparison, or the picture would be a frame behind.
        QApplication::sendPostedEvents();
        // Painted at the same clock time and on the same black ground as the picture, so the two
        // can be compared for exact equality.
        QImage whole(panel.size(), QImage::Format_ARGB32_Premultiplied);
        whole.fill(Qt::black);
        QPainter p(&whole);
        panel.background().paint(p, panel.rect());
        p.end();
        if (picture.image() != whole) {
            // Grows to the bounding box of all differing pixels: (10, 20) and (15, 22) give 10,20
            // 6x3. The pixels are walked only after a mismatch.
            QRect stale;
            for (int y = 0; y < whole.height(); ++y)
                for (int x = 0; x < whole.width(); ++x)
                    if (whole.pixel(x, y) != picture.image().pixel(x, y)) stale |= QRect(x, y, 1, 1);
            ADD_FAILURE() << "stale pixels in " << stale.x() << "," << stale.y() << " " << stale.width() << "x"
                          << stale.height() << " at "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(at).count() << " ms";
            // A stale pixel tends to stay until something repaints it, so later frames would
            // mostly repeat the same failure.
            break;
        }
    }
    // Many frames were partial: the test looked at what it means to.
    EXPECT_GT(picture.partialPaints(), row.length / GuideClock::kFrameInterval / 10);
    panel.hide();
}

// The parameter is an index into the table, and the range follows the table's size, so a new row
// becomes a test without further changes.
INSTANTIATE_TEST_SUITE_P(Scenes, GuideSidePanelRepaint,
                         ::testing::Range(0, static_cast<int>(std::size(kRepaintScripts))),
                         [](const ::testing::TestParamInfo<int>& info) { return kRepaintScripts[info.param].name; });

// The panel paints something other than one flat colour on every page.
TEST(GuideSidePanelWidget, PaintsAShadedPanelOnEveryPage) {
    test::qtApp();
    const std::vector<GuideSidePanelInputs> pages = {
        {GuideIllustration::systemPermissions(), {}, false, GuideColorScheme::Light},
        {std::nullopt, PresenterAppType::powerPoint, false, GuideColorScheme::Dark},
        {GuideIllustration::menuBarReady(), {}, true, GuideColorScheme::Dark},
        {std::nullopt, {}, false, GuideColorScheme::Light},
    };
    // Each page gets its own clock and panel, so no fade from the page before can add colours to
    // the picture.
    for (const auto& inputs : pages) {
        test::ManualGuideClock clock;
        GuideSidePanel panel(clock);
        panel.resize(GuideSidePanel::kWidth, 600);
        panel.setInputs(inputs);
        clock.advanceBy(3s);
        // grab renders the widget without it being shown, so this also covers painting before the
        // first show.
        const QImage image = panel.grab().toImage();
        std::map<QRgb, int> colours;
        // Every seventh pixel in both directions is enough to find shading. A flat page would give
        // a single entry in the map; the counts themselves are not used, just the number of
        // distinct colours.
        for (int y = 0; y < image.height(); y += 7)
            for (int x = 0; x < image.width(); x += 7) ++colours[image.pixel(x, y)];
        EXPECT_GT(colours.size(), 20u);
    }
}

}  // namespace
}  // namespace vt
