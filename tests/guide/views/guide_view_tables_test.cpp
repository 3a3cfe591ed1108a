/*
 * Holds the guide window's lookup tables to their expected rows: page titles, side pictures,
 * button states, slide-image steps, change animations, bundle paths for the drag and the bobbing
 * of the drag hint. The functions turn a snapshot or plain inputs into a value, so no widget,
 * clock or Qt application is set up. Where a test walks the page or status array it looks up the
 * expected row with at(), which throws if there is none.
 */
#include "guide/views/guide_view_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "guide/model/guide_buttons.h"

namespace vt {
namespace {

// A new page or status has to be added here by hand as well as to the maps; the loops see only
// what these arrays list.
constexpr GuidePage kPages[] = {GuidePage::systemPermissions, GuidePage::presenterSelection, GuidePage::automation,
                                GuidePage::slideImages, GuidePage::onboarding};
constexpr GuideSetupStatus kStatuses[] = {GuideSetupStatus::idle, GuideSetupStatus::running,
                                          GuideSetupStatus::succeeded, GuideSetupStatus::failed,
                                          GuideSetupStatus::skipped};

TEST(GuideViewTables, TitleByPage) {
    const std::map<GuidePage, std::string> expected = {
        {GuidePage::systemPermissions, "grant_permissions"}, {GuidePage::presenterSelection, "guide_presenter_title"},
        {GuidePage::automation, "guide_automation_title"},   {GuidePage::slideImages, "guide_slide_images_title"},
        {GuidePage::onboarding, "onboarding_title"},
    };
    for (auto page : kPages) EXPECT_EQ(guideTitleKey(page), expected.at(page)) << caseName(page);
}

TEST(GuideViewTables, SideInputsByPage) {
    GuideViewSnapshot s;
    // The two statuses set here differ, so a page that read the other step's status would not
    // match its row.
    s.selectedPresenterApp = PresenterAppType::keynote;
    s.automationStatus = GuideSetupStatus::failed;
    s.slideImageStatus = GuideSetupStatus::running;
    // Each page fills one of the two inputs and leaves the other empty: presenter selection gives
    // an application, the other four an illustration.
    const std::map<GuidePage, GuideSideInputs> expected = {
        {GuidePage::systemPermissions, {GuideIllustration::systemPermissions(), std::nullopt}},
        {GuidePage::presenterSelection, {std::nullopt, PresenterAppType::keynote}},
        {GuidePage::automation,
         {GuideIllustration::automationConsent("Keynote", GuideSetupStatus::failed), std::nullopt}},
        {GuidePage::slideImages, {GuideIllustration::powerPointFileAccess(GuideSetupStatus::running), std::nullopt}},
        {GuidePage::onboarding, {GuideIllustration::menuBarReady(), std::nullopt}},
    };
    for (auto page : kPages) {
        s.currentPage = page;
        EXPECT_EQ(guideSideInputs(s), expected.at(page)) << caseName(page);
    }
    // The scene keeps its identity when only the status changes, not when the application does.
    EXPECT_EQ(GuideIllustration::automationConsent("Keynote", GuideSetupStatus::idle).identity(),
              GuideIllustration::automationConsent("Keynote", GuideSetupStatus::failed).identity());
    EXPECT_NE(GuideIllustration::automationConsent("Keynote", GuideSetupStatus::idle).identity(),
              GuideIllustration::automationConsent("Microsoft PowerPoint", GuideSetupStatus::idle).identity());
    // Equality does include the status, so two values can belong to one scene and still be told
    // apart.
    EXPECT_NE(GuideIllustration::automationConsent("Keynote", GuideSetupStatus::idle),
              GuideIllustration::automationConsent("Keynote", GuideSetupStatus::failed));
}

struct RowState {
    bool backEnabled;
    std::string primaryText;
    bool primaryEnabled;
    friend bool operator==(const RowState&, const RowState&) = default;
};

// Picks the back button and the page's main button, named by primary, out of the button list and
// reduces them to one row. A button that is not in the list leaves its value-initialised fields:
// disabled, with empty text.
RowState rowState(GuidePage page, GuideSetupStatus status, GuideAction primary) {
    GuideButtonInputs in;
    in.page = page;
    // Both statuses get the same value, so the caller need not say which one its page reads.
    in.automationStatus = in.slideImageStatus = status;
    RowState out{};
    for (const auto& b : guideButtons(in)) {
        if (b.action == GuideAction::backToPresenterSelection) out.backEnabled = b.enabled;
        if (b.action == primary) {
            out.primaryText = b.text;
            out.primaryEnabled = b.enabled;
            EXPECT_TRUE(b.isDefault);
        }
        if (b.action == GuideAction::skipSlideImages) {
            EXPECT_TRUE(b.enabled) << "skip is never disabled";
        }
    }
    return out;
}

TEST(GuideViewTables, AutomationButtonsByStatus) {
    // Only running disables, and it disables both buttons; only failed changes the text. Succeeded
    // and skipped look like idle.
    const std::map<GuideSetupStatus, RowState> expected = {
        {GuideSetupStatus::idle, {true, "guide_continue_to_macos_prompt", true}},
        {GuideSetupStatus::running, {false, "guide_continue_to_macos_prompt", false}},
        {GuideSetupStatus::succeeded, {true, "guide_continue_to_macos_prompt", true}},
        {GuideSetupStatus::failed, {true, "guide_try_again", true}},
        {GuideSetupStatus::skipped, {true, "guide_continue_to_macos_prompt", true}},
    };
    for (auto status : kStatuses)
        EXPECT_EQ(rowState(GuidePage::automation, status, GuideAction::runAutomationSetup), expected.at(status))
            << caseName(status);
}

TEST(GuideViewTables, SlideImageButtonsAndStepsByStatusAndApp) {
    // The bool beside each row says whether the steps are shown for PowerPoint; they go away only
    // after success. Unlike on the automation page, a failure keeps the idle text, and it is
    // success that changes it.
    const std::map<GuideSetupStatus, std::pair<RowState, bool>> expected = {
        {GuideSetupStatus::idle, {{true, "guide_prepare_now", true}, true}},
        {GuideSetupStatus::running, {{false, "guide_prepare_now", false}, true}},
        {GuideSetupStatus::succeeded, {{true, "guide_continue", true}, false}},
        {GuideSetupStatus::failed, {{true, "guide_prepare_now", true}, true}},
        {GuideSetupStatus::skipped, {{true, "guide_prepare_now", true}, true}},
    };
    for (auto status : kStatuses) {
        EXPECT_EQ(rowState(GuidePage::slideImages, status, GuideAction::slideImagesPrimary), expected.at(status).first)
            << caseName(status);
        EXPECT_EQ(slideImageStepsShown(status, PresenterAppType::powerPoint), expected.at(status).second)
            << caseName(status);
        EXPECT_FALSE(slideImageStepsShown(status, PresenterAppType::keynote));
        EXPECT_FALSE(slideImageStepsShown(status, PresenterAppType::googleSlides));
    }
}

TEST(GuideViewTables, TheNearestChangedFieldGivesTheCurve) {
    using F = GuideField;
    // The expected springs share their second argument, so the response alone, 0.3 or 0.25, tells
    // which field's curve was chosen.
    const auto spring = [](Seconds response) { return std::optional(Curve::spring(response, 1.0)); };
    const struct {
        std::vector<GuideField> changed;
        std::optional<Curve> curve;
    } cases[] = {
        {{}, std::nullopt},
        {{F::automationErrorMessage}, std::nullopt},
        {{F::selectedPresenterApp}, spring(0.25)},
        {{F::currentPage}, spring(0.3)},
        // A permission withdrawn on a later page: the page change is nearer than the flag.
        {{F::bluetoothGranted, F::permissionsGranted, F::currentPage}, spring(0.3)},
        {{F::accessibilityGranted, F::bluetoothGranted}, spring(0.25)},
        // A choice resets both steps on the same turn: the statuses are nearer.
        {{F::selectedPresenterApp, F::automationStatus, F::slideImageStatus}, spring(0.25)},
        {{F::isOnboardingCompleted, F::currentPage}, spring(0.3)},
        {{F::slideImageStatus, F::slideImageErrorMessage}, spring(0.25)},
    };
    // An error message alone gives no curve (second row), and beside a status it does not take the
    // status's curve away (last row). In the row with the withdrawn permission, currentPage stands
    // last in the list and still wins.
    for (const auto& c : cases) EXPECT_EQ(guideChangeCurve(c.changed), c.curve);
}

TEST(GuideViewTables, OnlyFieldsThatDifferCountAsChanged) {
    GuideViewSnapshot a;
    EXPECT_TRUE(changedFields(a, a).empty());  // the poll's reassignments change nothing
    GuideViewSnapshot b = a;
    b.currentPage = GuidePage::automation;
    b.automationErrorMessage = "x";
    // Compared as vectors, so the order counts too: currentPage comes ahead of the error message.
    EXPECT_EQ(changedFields(a, b), (std::vector{GuideField::currentPage, GuideField::automationErrorMessage}));
}

TEST(GuideViewTables, BundleLookup) {
    // Plays the part of the disk. It holds the ".APP" path as well, so that path can be refused
    // only for its extension, not for being absent.
    const std::set<std::string> existing = {"/Applications/Vantorelle.app", "/Other/Vantorelle.app",
                                            "/Applications/Vantorelle.APP", "/bin/vantorelle"};
    const auto lookup = [&](std::optional<std::string> registered) {
        // The first function answers whether a path exists, the second gives the path registered
        // for an id. registered is copied into its lambda because it is a parameter of this call
        // and the lambda is used after the call has returned; existing lives as long as the test.
        return AppBundleLookup{[&](const std::string& p) { return existing.contains(p); },
                               [registered](const std::string& id) -> std::optional<std::string> {
                                   return id == "com.vantorelle.desktop" ? registered : std::nullopt;
                               }};
    };
    using V = std::vector<std::string>;
    const std::string id = "com.vantorelle.desktop";
    EXPECT_EQ(appBundleURLCandidates("/Applications/Vantorelle.app", id, lookup(std::nullopt)),
              V{"/Applications/Vantorelle.app"});
    // The extension is compared whole and case-sensitively.
    EXPECT_EQ(appBundleURLCandidates("/Applications/Vantorelle.APP", id, lookup("/Other/Vantorelle.app")),
              V{"/Other/Vantorelle.app"});
    // The path exists but does not end in ".app", and without an id the registered copy is not
    // offered either, so nothing remains.
    EXPECT_EQ(appBundleURLCandidates("/bin/vantorelle", std::nullopt, lookup("/Other/Vantorelle.app")), V{});
    // Named ".app" but gone.
    EXPECT_EQ(appBundleURLCandidates("/Gone/Vantorelle.app", id, lookup("/Other/Vantorelle.app")),
              V{"/Other/Vantorelle.app"});
    // Another copy: both, the running one first; the same copy only once.
    EXPECT_EQ(appBundleURLCandidates("/Applications/Vantorelle.app", id, lookup("/Other/Vantorelle.app")),
              (V{"/Applications/Vantorelle.app", "/Other/Vantorelle.app"}));
    EXPECT_EQ(appBundleURLCandidates("/Applications/Vantorelle.app", id, lookup("/Applications/Vantorelle.app")),
              V{"/Applications/Vantorelle.app"});
    EXPECT_EQ(appBundleURLCandidates(std::nullopt, std::nullopt, lookup(std::nullopt)), V{});
    // This program has no bundle: the drag carries nothing.
    EXPECT_TRUE(currentAppBundleURLCandidates().empty());
}

TEST(GuideViewTables, BobAtWallTimes) {
    // One turn of sin(0.9 * pi * t) takes 2 / 0.9, about 2.22 s; a quarter of it, about 0.56 s,
    // reaches the full offset of 5.
    const double period = 2 / 0.9;
    const struct {
        double t, offset;
    } cases[] = {
        {0, 0}, {period / 4, 5}, {period / 2, 0}, {3 * period / 4, -5}, {period, 0}, {1, 5 * std::sin(0.9 * M_PI)}};
    for (const auto& c : cases) EXPECT_NEAR(dragHintBobOffset(c.t), c.offset, 1e-9) << c.t;
    // Its phase is the wall clock's: at a large date it is still the sine of that date.
    EXPECT_NEAR(dragHintBobOffset(788'918'400.5), 5 * std::sin(0.9 * M_PI * 788'918'400.5), 1e-6);
}

TEST(GuideViewTables, AutomationDescriptionNamesTheApplication) {
    EXPECT_NE(guideAutomationDescription(PresenterAppType::powerPoint).find("Microsoft PowerPoint"), std::string::npos);
    EXPECT_NE(guideAutomationDescription(PresenterAppType::keynote).find("Keynote"), std::string::npos);
    // "%@" is a placeholder for the application's name; none may be left once the name is filled
    // in.
    EXPECT_EQ(guideAutomationDescription(PresenterAppType::keynote).find("%@"), std::string::npos);
}

}  // namespace
}  // namespace vt
