/*
 * Shows a guide window on a scripted model and a manual clock, then checks what its controls
 * trigger, where its parts sit and how they move. A test changes the model, clicks a control or
 * fires the Return shortcut, lets the queued work run and the view apply it, and reads back pages,
 * texts, rectangles and opacities. Animation time advances by hand, so a transition can be stopped
 * halfway and measured. Two widgets, the presenter row and the menu bar illustration, are also
 * tested on their own with a clock but no model.
 */
#include "guide/views/guide_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>

#include "app/localizer.h"
#include "app/qt_app.h"
#include "guide/panel/guide_side_panel.h"
#include "guide/views/menu_bar_illustration.h"
#include "guide/views/permission_steps_card.h"
#include "guide/views/presenter_option_button.h"
#include "support/guide_model_harness.h"

namespace vt {
namespace {

using test::GuideModelHarness;
using Outcome = test::ScriptedSetupService::Outcome;

// Turns plain seconds into the clock's unit, so a test can write start + at(0.06) for a moment and
// at(10) for a span.
GuideClock::Duration at(Seconds s) { return fromSeconds(s); }

// A guide window on the harness's model; `spy` set: the controls' actions are
// recorded instead of performed.
struct GuideViewFixture {
    // Members are destroyed in reverse order, and that is needed here: the view holds a bare
    // pointer to the harness's clock and may hold a callback that writes to `actions`, so it must
    // go before both.
    GuideModelHarness harness;
    std::vector<GuideAction> actions;
    std::unique_ptr<GuideView> view;

    // `granted`: both permissions given, so the guide starts on the presenter
    // page and the poll never sends it back to the first.
    explicit GuideViewFixture(bool granted, bool spy = false, bool reduceMotion = false) {
        // Qt needs its application object before the first widget is constructed, so this comes
        // ahead of the view.
        test::qtApp();
        // Granted before make() builds the model, because the page the guide opens on follows from
        // the permissions found at that moment.
        harness.grant(granted, granted);
        harness.make();
        GuideView::Options options;
        options.clock = harness.clock.get();
        options.reduceMotion = reduceMotion;
        // A constant wall time keeps whatever the view derives from it the same in each run.
        options.wallSeconds = [] { return 0.0; };
        // The callback captures `this`, so the fixture has to stay where it was built. Without a
        // spy `perform` stays unset and the view carries the actions out on the model.
        if (spy) options.perform = [this](GuideAction a) { actions.push_back(a); };
        view = std::make_unique<GuideView>(harness.model, options);
        view->show();
        settle();
    }
    GuideViewModel& model() { return *harness.model; }
    // Look the page up again after a page change: a pointer kept from before belongs to the
    // outgoing page, which goes away when the transition ends.
    GuidePageView* page() { return view->currentPageView(); }
    // The harness goes first because its queued work may still change the model; the flush then
    // makes the view take up the result at once, so a test can read it on the next line.
    void settle() {
        harness.pump();
        view->flushChanges();
    }
    // Lets every transition end.
    void finishMotion() {
        // Two seconds outlast the page change, the hover fade and the permission spring, so
        // afterwards the values stand at their ends.
        harness.clock->advanceBy(fromSeconds(2));
        settle();
    }
    // Sets the page on the model directly, so a test reaches a late page without doing the steps
    // before it, and returns when the new page stands alone and at rest.
    void goTo(GuidePage page) {
        model().setCurrentPage(page);
        settle();
        finishMotion();
    }
    // Emits the shortcut's signal instead of sending a key, so the window needs no focus. The
    // signal fires even for a disabled shortcut, which means that the connected code itself has to
    // ignore Return while the forward button is disabled.
    void pressReturn() {
        for (auto* shortcut : view->findChildren<QShortcut*>()) {
            if (shortcut->key() == QKeySequence(Qt::Key_Return)) Q_EMIT shortcut->activated();
        }
        settle();
    }
};

// --- Wiring

TEST(GuideViewWiring, EachControlCallsExactlyItsOperation) {
    // Controls are looked up by action within a page, so backToPresenterSelection is listed twice:
    // the automation page and the slide image page have a button each.
    const struct {
        GuidePage page;
        GuideAction action;
    } controls[] = {
        {GuidePage::presenterSelection, GuideAction::selectPowerPoint},
        {GuidePage::presenterSelection, GuideAction::selectKeynote},
        {GuidePage::presenterSelection, GuideAction::selectGoogleSlides},
        {GuidePage::presenterSelection, GuideAction::continueFromPresenterSelection},
        {GuidePage::automation, GuideAction::backToPresenterSelection},
        {GuidePage::automation, GuideAction::runAutomationSetup},
        {GuidePage::slideImages, GuideAction::backToPresenterSelection},
        {GuidePage::slideImages, GuideAction::skipSlideImages},
        {GuidePage::slideImages, GuideAction::slideImagesPrimary},
        {GuidePage::onboarding, GuideAction::finishGuide},
    };
    // With the spy, "continue" or "finish" is recorded but not performed, so no click moves the
    // guide away or starts a setup step before the next entry.
    GuideViewFixture f(/*granted=*/true, /*spy=*/true);
    for (const auto& c : controls) {
        f.goTo(c.page);
        // Cleared after the page change, so what is compared below comes from the click alone.
        f.actions.clear();
        auto* control = f.page()->control(c.action);
        ASSERT_NE(control, nullptr) << caseName(c.page);
        control->click();
        // Comparing the whole list also catches a control that fires twice or triggers a second
        // action besides its own.
        EXPECT_EQ(f.actions, std::vector{c.action}) << caseName(c.page);
    }
}

TEST(GuideViewWiring, TheSettingsLinksReachTheirOwnSettingsOnly) {
    {
        // Without the permissions the guide opens on the page that carries the settings links, so
        // no page change is needed.
        GuideViewFixture f(/*granted=*/false, /*spy=*/true);
        f.page()->control(GuideAction::openAccessibilitySettings)->click();
        EXPECT_EQ(f.actions, std::vector{GuideAction::openAccessibilitySettings});
        f.actions.clear();
        f.page()->control(GuideAction::openBluetoothSettings)->click();
        EXPECT_EQ(f.actions, std::vector{GuideAction::openBluetoothSettings});
    }
    // The second fixture has no spy: the click runs through to the harness's window, whose two
    // counters show that one settings page was opened and the other left alone.
    GuideViewFixture f(/*granted=*/false);
    f.page()->control(GuideAction::openBluetoothSettings)->click();
    EXPECT_EQ(f.harness.window->bluetoothOpens, 1);
    EXPECT_EQ(f.harness.window->accessibilityOpens, 0);
}

TEST(GuideViewWiring, ReturnPressesOnlyAnEnabledForwardButton) {
    {
        // The permissions page has no forward button.
        GuideViewFixture f(/*granted=*/false);
        f.pressReturn();
        EXPECT_EQ(f.model().currentPage(), GuidePage::systemPermissions);
        // The sum is zero only if neither counter moved, so one check covers both settings links.
        EXPECT_EQ(f.harness.window->accessibilityOpens + f.harness.window->bluetoothOpens, 0);
    }
    GuideViewFixture f(/*granted=*/true);

    // A hanging outcome leaves the step unfinished, which keeps the running state in place while
    // the buttons are examined.
    f.harness.setup->automation = Outcome::hang;
    f.goTo(GuidePage::automation);
    f.pressReturn();
    EXPECT_EQ(f.model().automationStatus(), GuideSetupStatus::running);
    EXPECT_EQ(f.harness.setup->automationCalls, 1);
    // Both ways off the page are closed while the step runs, so the guide cannot be moved on or
    // back by a button under a pending setup.
    EXPECT_FALSE(f.page()->forwardButton()->isEnabled());
    EXPECT_FALSE(f.page()->control(GuideAction::backToPresenterSelection)->isEnabled());
    f.pressReturn();  // while the step runs: nothing
    // The count stays at one although the shortcut's signal was emitted again; a second call would
    // mean two setups running side by side.
    EXPECT_EQ(f.harness.setup->automationCalls, 1);
    EXPECT_EQ(f.model().automationStatus(), GuideSetupStatus::running);
}

// The forward button serves as the retry button: its text changes with the status, and Return
// leads to a second call of the same step.
TEST(GuideViewWiring, AfterAFailureReturnRetries) {
    GuideViewFixture f(/*granted=*/true);
    f.harness.setup->automation = Outcome::fail;
    f.goTo(GuidePage::automation);
    f.pressReturn();
    ASSERT_EQ(f.model().automationStatus(), GuideSetupStatus::failed);
    EXPECT_EQ(f.page()->forwardButton()->text().toStdString(), localized("guide_try_again"));
    // Changed to hang before the retry, so that the second attempt can be seen as running; with
    // another failure the status would read the same as before.
    f.harness.setup->automation = Outcome::hang;
    f.pressReturn();
    EXPECT_EQ(f.harness.setup->automationCalls, 2);
    EXPECT_EQ(f.model().automationStatus(), GuideSetupStatus::running);
    EXPECT_EQ(f.page()->forwardButton()->text().toStdString(), localized("guide_continue_to_macos_prompt"));
}

// The same button does two things in turn. The first Return runs the preflight and stays on the
// page, the second finds it succeeded and moves on, so the call count is one after both.
TEST(GuideViewWiring, AfterAPreflightSuccessTheForwardButtonGoesToCompletionWithoutANewStep) {
    GuideViewFixture f(/*granted=*/true);
    f.goTo(GuidePage::slideImages);
    f.pressReturn();
    ASSERT_EQ(f.model().slideImageStatus(), GuideSetupStatus::succeeded);
    EXPECT_EQ(f.harness.setup->preflightCalls, 1);
    EXPECT_EQ(f.model().currentPage(), GuidePage::slideImages);
    EXPECT_EQ(f.page()->forwardButton()->text().toStdString(), localized("guide_continue"));
    f.pressReturn();
    EXPECT_EQ(f.model().currentPage(), GuidePage::onboarding);
    EXPECT_EQ(f.harness.setup->preflightCalls, 1);
}

TEST(GuideViewWiring, TitleAndSidePanelFollowThePage) {
    GuideViewFixture f(/*granted=*/false);
    EXPECT_EQ(f.view->windowTitle().toStdString(), localized("grant_permissions"));
    EXPECT_EQ(f.view->sidePanel()->inputs().illustration, GuideIllustration::systemPermissions());
    f.harness.grant(true, true);
    // Makes the model read the new permissions now, where the running guide would wait for its
    // poll.
    f.model().refreshPermissions();
    f.settle();
    EXPECT_EQ(f.model().currentPage(), GuidePage::presenterSelection);
    EXPECT_EQ(f.view->windowTitle().toStdString(), localized("guide_presenter_title"));
    // The panel is driven by one of two inputs: the permissions page sets an illustration, the
    // presenter page leaves it empty and the chosen presenter app decides.
    EXPECT_FALSE(f.view->sidePanel()->inputs().illustration);
    EXPECT_EQ(f.view->sidePanel()->inputs().presenterApp, PresenterAppType::powerPoint);
    f.model().selectPresenterApp(PresenterAppType::keynote);
    f.settle();
    EXPECT_EQ(f.view->sidePanel()->inputs().presenterApp, PresenterAppType::keynote);
    // A permission withdrawn on a later page sends the guide back, title and all.
    f.harness.grant(false, true);
    // One missing permission is enough to go back: the first argument of grant() is accessibility,
    // taken away here, while Bluetooth stays given.
    f.model().refreshPermissions();
    f.settle();
    EXPECT_EQ(f.model().currentPage(), GuidePage::systemPermissions);
    EXPECT_EQ(f.view->windowTitle().toStdString(), localized("grant_permissions"));
}

TEST(GuideViewWiring, FailureTextFromTheModelIsShownVerbatim) {
    GuideViewFixture f(/*granted=*/true);
    f.harness.setup->automation = Outcome::fail;
    f.goTo(GuidePage::automation);
    f.pressReturn();
    ASSERT_TRUE(f.model().automationErrorMessage());
    // No label of the page interprets its text.
    for (auto* label : f.page()->findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

// --- Geometry

TEST(GuideViewGeometry, PanelAndColumn) {
    GuideViewFixture f(/*granted=*/false);
    // The widths add up: 360 for the panel and 520 for the page area make 880. Inside the area, 40
    // on both sides leave 440 for the card.
    EXPECT_EQ(f.view->size(), QSize(880, 600));
    EXPECT_EQ(f.view->sidePanel()->geometry(), QRect(0, 0, 360, 600));
    EXPECT_EQ(f.view->pageArea()->geometry(), QRect(360, 0, 520, 600));
    // The header and the card start 40 pt into the column, 32 pt down.
    auto* card = f.page()->findChild<PermissionStepsCard*>();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->x(), 40);
    EXPECT_EQ(card->width(), 440);
}

TEST(GuideViewGeometry, CardSeparatorsStartUnderTheTextColumn) {
    GuideViewFixture f(/*granted=*/false);
    auto* card = f.page()->findChild<PermissionStepsCard*>();
    const auto lines = card->dividers();
    ASSERT_EQ(lines.size(), 2u);  // between the three rows only
    for (const auto& line : lines) {
        // The lines run from the text column to the card's right edge, with no inset on that side.
        EXPECT_EQ(line.x1(), 52);
        EXPECT_EQ(line.x2(), card->width());
        EXPECT_GT(line.y1(), 0);
        EXPECT_LT(line.y1(), card->height());
    }
    // The text column starts where the divider does: 14 + 26 + 12.
    auto* row = card->accessibilityRow();
    // Badge and detail sit inside a row, so their positions are mapped to the card before they are
    // compared with the dividers.
    EXPECT_EQ(row->badge()->mapTo(card, QPoint(0, 0)).x(), 14);
    EXPECT_EQ(row->detail()->mapTo(card, QPoint(0, 0)).x(), 52);
}

TEST(GuideViewGeometry, ALongDescriptionWrapsAndGrowsItsRow) {
    test::qtApp();
    test::ManualGuideClock clock;
    PresenterOptionButton wide({&clock, false}, PresenterAppType::keynote, "keynote", "guide_keynote_description",
                               false);
    // At 2000 wide the description fits on one line, which gives the height to compare with; at
    // 220 it has to wrap.
    const int oneLine = wide.heightForWidth(2000);
    const int narrow = wide.heightForWidth(220);
    EXPECT_GT(narrow, oneLine);
    wide.resize(220, narrow);
    wide.show();
    // Label positions are set by the layout, which needs events to run after show().
    test::processEvents();
    const auto labels = wide.findChildren<QLabel*>();
    // QRect::bottom() is the last row inside the rectangle, so this asks for at least 10 free rows
    // under each label. In a button 100 high a label may end at 89, leaving rows 90 to 99.
    for (auto* label : labels) EXPECT_LE(label->geometry().bottom(), wide.height() - 11) << "never cut";
}

TEST(GuideViewGeometry, TheButtonRowSits24PointsAboveTheBottom) {
    GuideViewFixture f(/*granted=*/true);
    for (auto page :
         {GuidePage::presenterSelection, GuidePage::automation, GuidePage::slideImages, GuidePage::onboarding}) {
        f.goTo(page);
        auto* forward = f.page()->forwardButton();
        ASSERT_NE(forward, nullptr);
        // The button may be nested in the page's layouts, so its corner is mapped to the page and
        // the size put back on.
        const QRect inArea(forward->mapTo(f.page(), QPoint(0, 0)), forward->size());
        // bottom() and right() name the last pixel inside, hence the extra 1. A button ending at
        // row 575 leaves rows 576 to 599, which is 24; one ending at column 479 of 520 leaves 40.
        EXPECT_EQ(600 - 1 - inArea.bottom(), 24) << caseName(page);
        EXPECT_EQ(f.page()->width() - 1 - inArea.right(), 40) << caseName(page);
    }
}

// --- Motion

TEST(GuideViewMotion, HoverFadesAnUnselectedRowAndNeverASelectedOne) {
    GuideViewFixture f(/*granted=*/true);
    f.goTo(GuidePage::presenterSelection);
    auto rows = f.page()->findChildren<PresenterOptionButton*>();
    ASSERT_EQ(rows.size(), 3);
    auto* selected = rows[0];
    auto* other = rows[1];
    ASSERT_TRUE(selected->isSelected());
    // Taken from the row's own palette, so the expected colours hold under a light or a dark
    // theme.
    const GuideColors colors = GuideColors::from(other->palette());
    // Remembered before the pointer enters, to compare with during and after the time a fade would
    // take.
    const QColor selectedFill = selected->boxFill();
    EXPECT_EQ(other->boxFill(), colors.cardFill());

    const auto start = f.harness.clock->now();
    for (auto* row : {selected, other}) {
        // There is no real pointer, so the enter event is sent by hand. Both rows get it at the
        // same clock time, and one advance of the clock serves both.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(row, &enter);
    }
    EXPECT_TRUE(other->isHovered());
    f.harness.clock->advanceTo(start + at(PresenterOptionButton::kHoverFade / 2));
    const QColor midway = other->boxFill();
    // Checks that the fill lies strictly between the two ends and not at a given value, so the
    // easing curve may change without breaking the test.
    EXPECT_GT(midway.alphaF(), colors.cardFill().alphaF());
    EXPECT_LT(midway.alphaF(), colors.cardHoverFill().alphaF());
    // Hover touches the fill alone; the border keeps its resting colour.
    EXPECT_EQ(other->boxBorder(), colors.cardStroke());
    EXPECT_EQ(selected->boxFill(), selectedFill);
    f.harness.clock->advanceTo(start + at(PresenterOptionButton::kHoverFade));
    EXPECT_EQ(other->boxFill(), colors.cardHoverFill());
    EXPECT_EQ(selected->boxFill(), selectedFill);

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(other, &leave);
    // The way back takes the same time as the way in, and ends at the resting fill exactly.
    f.harness.clock->advanceBy(at(PresenterOptionButton::kHoverFade));
    EXPECT_EQ(other->boxFill(), colors.cardFill());
}

TEST(GuideViewMotion, PageTransitionMidway) {
    for (bool reduceMotion : {false, true}) {
        GuideViewFixture f(/*granted=*/true, /*spy=*/false, reduceMotion);
        auto* old = f.page();
        // Read before the page changes. settle() does not move the clock, so the transition begins
        // at this moment and 0.06 s lands inside it.
        const auto start = f.harness.clock->now();
        f.model().setCurrentPage(GuidePage::automation);
        f.settle();
        f.harness.clock->advanceTo(start + at(0.06));
        const auto shown = f.view->shownPages();
        ASSERT_EQ(shown.size(), 2u) << reduceMotion;
        // The list runs from the outgoing page to the incoming one, and both are alive during the
        // change.
        EXPECT_EQ(shown[0].view, old);
        EXPECT_EQ(shown[1].view->page(), GuidePage::automation);
        EXPECT_GT(shown[1].opacity, 0.05);
        EXPECT_LT(shown[1].opacity, 0.95);
        // The two opacities add up to one: while the new page stands at 0.25, the old one is at
        // 0.75.
        EXPECT_NEAR(shown[0].opacity, 1 - shown[1].opacity, 1e-9);
        EXPECT_EQ(shown[0].offsetY, 0) << "the outgoing page only fades";
        if (reduceMotion) {
            EXPECT_EQ(shown[1].offsetY, 0);
        } else {
            // Rise and fade share one progress value: at opacity 0.25 the page still has three
            // quarters of kPageRise to go, at 1 nothing. Reduced motion keeps the fade and drops
            // the rise.
            EXPECT_NEAR(shown[1].offsetY, GuideView::kPageRise * (1 - shown[1].opacity), 1e-9);
            EXPECT_GT(shown[1].offsetY, 0);
        }
        f.finishMotion();
        ASSERT_EQ(f.view->shownPages().size(), 1u);
        EXPECT_EQ(f.view->shownPages()[0].offsetY, 0);
        // The outgoing page has left the page area for good and is not just hidden, so `old` must
        // not be used after finishMotion().
        EXPECT_EQ(f.view->pageArea()->findChildren<GuidePageView*>(Qt::FindDirectChildrenOnly).size(), 1);
    }
}

// On Wayland the Accessibility row tells what the desktop will show and offers
// what can be done now; the poll brings each change of the desktop's answer.
TEST(GuideViewPermissions, TheAccessibilityRowFollowsTheDesktopsAnswer) {
    GuideViewFixture f(/*granted=*/false);
    // Kept across the cases below: the permission is not granted in them, so the guide stays on
    // this page and the row lives on.
    auto* row = f.page()->findChild<PermissionStepsCard*>()->accessibilityRow();
    EXPECT_EQ(row->button()->text(), guideText("guide_open_settings"));  // X11: the help page

    const QString everyStart = guideText("accessibility_step_portal_every_start");
    // The first and the last case differ in `remembered` alone, which shows that the extra
    // sentence depends on it and not on the request.
    const struct {
        AccessibilityRequest request;
        bool remembered;
        const char* detail;
        const char* button;  // none: no button
    } cases[] = {
        {AccessibilityRequest::notAsked, false, "accessibility_step_portal_gnome", "guide_allow_input_control"},
        {AccessibilityRequest::asking, false, "accessibility_step_portal_asking", nullptr},
        {AccessibilityRequest::refused, false, "accessibility_step_portal_refused", "guide_try_again"},
        {AccessibilityRequest::closed, true, "accessibility_step_portal_closed", "guide_try_again"},
        {AccessibilityRequest::notAsked, true, "accessibility_step_portal_gnome", "guide_allow_input_control"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.request));
        f.harness.permissions->setPortalState(
            AccessibilityState{AccessibilityRoute::remoteDesktopPortal, c.request, c.remembered, DesktopKind::gnome});
        f.model().refreshPermissions();
        f.settle();
        const QString detail = row->detail()->text();
        // A prefix is compared because the sentence about asking at every start may follow in the
        // same label.
        EXPECT_TRUE(detail.startsWith(guideText(c.detail))) << detail.toStdString();
        // A desktop that forgets the answer asks at each start, and the row says so.
        EXPECT_EQ(detail.contains(everyStart), !c.remembered) << detail.toStdString();
        // isHidden() tells the button's own flag, whatever the state of the widgets around it.
        EXPECT_EQ(row->button()->isHidden(), c.button == nullptr);
        if (c.button) {
            EXPECT_EQ(row->button()->text(), guideText(c.button));
        }
        // However many lines the detail takes, the card makes room for all of them.
        f.harness.pump();  // the layouts follow the new texts
        const QLabel* label = row->detail();
        // heightForWidth() gives the height the wrapped text needs at the label's present width;
        // anything less would cut the last line.
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "the detail is cut off";
    }
    // Reads the row as the last case left it, on GNOME and not asked yet, so this line depends on
    // the order of the cases.
    EXPECT_TRUE(row->detail()->text().contains("Allow remote interaction"));
}

// Without tray icons (stock GNOME) the last page says where the menu is instead,
// and names the extension that brings the icon back.
TEST(GuideViewPages, TheLastPageNamesTheTrayExtensionWhenTheDesktopShowsNoTrayIcons) {
    for (const bool tray : {true, false}) {
        test::qtApp();
        GuideModelHarness harness;
        harness.grant(true, true);
        harness.make();
        GuideView::Options options;
        options.clock = harness.clock.get();
        options.wallSeconds = [] { return 0.0; };
        // The fixture has no switch for the tray, so the window is built by hand here. As there,
        // it is declared after the harness and destroyed before it.
        options.trayAvailable = tray;
        GuideView view(harness.model, options);
        view.show();
        harness.model->setCurrentPage(GuidePage::onboarding);
        harness.pump();
        view.flushChanges();
        bool named = false;
        // The sentence may stand in whichever label of the page, so the finds are joined over all
        // of them. Both values of `tray` are run, which also proves that the hint is absent where
        // icons do show.
        for (auto* label : view.currentPageView()->findChildren<QLabel*>())
            named |= label->text().contains("“AppIndicator and KStatusNotifierItem Support” extension");
        EXPECT_EQ(named, !tray);
    }
}

TEST(GuideViewMotion, GrantedMarkComesWithThePermissionSpring) {
    GuideViewFixture f(/*granted=*/false);
    auto* row = f.page()->findChild<PermissionStepsCard*>()->accessibilityRow();
    EXPECT_EQ(row->markPresence(), 0);
    const auto start = f.harness.clock->now();
    // Accessibility alone is granted. With Bluetooth missing the guide stays on this page, and the
    // row can be watched.
    f.harness.grant(true, false);
    f.model().refreshPermissions();
    f.settle();
    // Button and detail go at once, before the clock has moved; the mark is what takes time.
    EXPECT_TRUE(row->button()->isHidden());
    EXPECT_TRUE(row->detail()->isHidden());
    f.harness.clock->advanceTo(start + at(0.08));
    EXPECT_GT(row->markPresence(), 0.1);
    EXPECT_LT(row->markPresence(), 0.95);
    f.finishMotion();
    // A spring nears its end value gradually, so a small tolerance replaces the exact comparison
    // used for zero above.
    EXPECT_NEAR(row->markPresence(), 1, 1e-3);
    EXPECT_FALSE(f.page()->findChild<PermissionStepsCard*>()->bluetoothRow()->button()->isHidden());
}

TEST(MenuBarIllustration, TimelineAndLayout) {
    test::qtApp();
    test::ManualGuideClock clock;
    MenuBarIllustration view({&clock, false});
    // The figures below hold for this size: both menu and icon are measured from the right edge of
    // 440.
    view.resize(440, 180);
    view.show();
    test::processEvents();
    // The menu hangs under the icon slot: 31 pt down, 23 pt from the trailing edge.
    EXPECT_EQ(view.menuRect().top(), 31);
    EXPECT_EQ(440 - view.menuRect().right(), 23);
    // The menu's centre is at 354 and its right edge at 417, so it reaches 63 to either side, and
    // the icon slot shares that centre.
    EXPECT_EQ(440 - view.menuRect().center().x(), 86);
    EXPECT_EQ(440 - view.iconSlotRect().center().x(), 86);
    EXPECT_EQ(view.iconSlotRect().size(), QSizeF(28, 20));
    EXPECT_EQ(view.stripRect().height(), 148);
    EXPECT_LE(view.menuRect().bottom(), view.stripRect().bottom());

    // Times are written as the start of a movement plus the time into it. The menu opens at 1.3 s,
    // closes at 4.1 and opens again at 5.4, which is 1.3 s later. 4.1 + 0.15 is caught while
    // closing, 1.3 + 1.0 has come to rest. One clock runs through the entries, so keep them in
    // rising order.
    const struct {
        Seconds t;
        bool open;
        double amount;  // negative: between 0 and 1
    } timeline[] = {{1.2, false, 0}, {1.3 + 1.0, true, 1}, {4.0, true, 1},       {4.1 + 0.15, false, -1},
                    {4.5, false, 0}, {5.3, false, 0},      {5.4 + 1.0, true, 1}, {8.2, true, 1}};
    for (const auto& step : timeline) {
        clock.advanceTo(at(step.t));
        // The flag turns when a movement starts and the amount follows: at 4.25 s the menu counts
        // as closed while still partly drawn.
        EXPECT_EQ(view.isMenuOpen(), step.open) << step.t;
        if (step.amount >= 0) {
            EXPECT_NEAR(view.menuOpenAmount(), step.amount, 0.02) << step.t;
        } else {
            EXPECT_GT(view.menuOpenAmount(), 0.02) << step.t;
            EXPECT_LT(view.menuOpenAmount(), 0.98) << step.t;
        }
    }

    // Reduce motion: open at once and still; switched off again: closed, opening 1.3 s later.
    view.setReduceMotion(true);
    EXPECT_EQ(view.menuOpenAmount(), 1);
    // Ten seconds would hold more than two rounds of opening and closing, so a script still
    // running would have had its turns.
    clock.advanceBy(at(10));
    EXPECT_EQ(view.menuOpenAmount(), 1);
    EXPECT_FALSE(view.isScriptRunning());
    view.setReduceMotion(false);
    EXPECT_EQ(view.menuOpenAmount(), 0);
    // The script starts over from its beginning when motion returns, so the 1.3 s count from here,
    // with 1.29 and 1.31 on either side of the opening.
    const auto restart = clock.now();
    clock.advanceTo(restart + at(1.29));
    EXPECT_FALSE(view.isMenuOpen());
    clock.advanceTo(restart + at(1.31));
    EXPECT_TRUE(view.isMenuOpen());

    // Hidden: the script ends and nothing changes any more.
    view.hide();
    EXPECT_FALSE(view.isScriptRunning());
    clock.advanceBy(at(10));
    EXPECT_TRUE(view.isMenuOpen());
}

TEST(MenuBarIllustration, StillAndOpenUnderReduceMotionFromTheStart) {
    test::qtApp();
    test::ManualGuideClock clock;
    // The second value of the braces is the reduce-motion flag. Given at construction, it has the
    // menu open before the clock moves at all.
    MenuBarIllustration view({&clock, true});
    view.resize(440, 180);
    view.show();
    test::processEvents();
    EXPECT_EQ(view.menuOpenAmount(), 1);
    clock.advanceBy(at(6));
    EXPECT_EQ(view.menuOpenAmount(), 1);
}

}  // namespace
}  // namespace vt
