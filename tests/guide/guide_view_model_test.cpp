/*
 * Checks what the guide model takes over when it is built, and what its page actions, its finish
 * and its settings links change, announce, store or log. Settings and permissions are put in place
 * before make(), because the starting page, the chosen application and the slide image status come
 * from them. Tests move between pages with setCurrentPage() and compare the settings file byte for
 * byte where an action must store nothing. Where a setup step is needed, the fake service supplies
 * the outcome and runMainAfterPosts() lets the model apply it.
 */
#include "guide/model/guide_view_model.h"

#include <gtest/gtest.h>

#include <tuple>

#include "app/localizer.h"
#include "core/notification_center.h"
#include "guide_model_fixture.h"

namespace vt::test {
namespace {

using Field = GuideField;
using Status = GuideSetupStatus;

// ---- Construction ----

// Stored profile × completed × (accessibility, bluetooth).
class GuideConstructionTest
    : public GuideModelTest,
      public ::testing::WithParamInterface<std::tuple<long long, bool, std::tuple<bool, bool>>> {};

// Runs for 4 profiles × 2 completion states × 3 permission pairs = 24 cases. The lists are at the
// instantiation below.
TEST_P(GuideConstructionTest, StartsFromTheSettingsAndPermissionsAndWritesNothing) {
    const auto [profile, completed, granted] = GetParam();
    const auto [accessibility, bluetooth] = granted;
    defaults.setInteger("SelectedProfile", profile);
    defaults.setBool("OnboardingCompletedV2", completed);
    // Set in every case, so the expected slide image status depends on the application alone.
    defaults.setBool("PowerPointSlideImagesPrepared", true);
    setPermissions(accessibility, bluetooth);
    // Taken after the test's own writes, so any difference later is the model's doing.
    const auto before = settingsBytes();

    auto& m = make();

    // The stored numbers 7 and -1 match no application here and fall back to PowerPoint.
    const auto app = profile == 1   ? PresenterAppType::keynote
                     : profile == 2 ? PresenterAppType::googleSlides
                                    : PresenterAppType::powerPoint;
    EXPECT_EQ(m.selectedPresenterApp(), app);
    // Only a guide not yet completed, with both permissions, skips the permissions page.
    const bool both = accessibility && bluetooth;
    // The conditional operator binds last, so the whole `!completed && both` is the condition. A
    // completed guide with both permissions still starts on the permissions page.
    EXPECT_EQ(m.currentPage(), !completed && both ? GuidePage::presenterSelection : GuidePage::systemPermissions);
    EXPECT_EQ(m.slideImageStatus(), app == PresenterAppType::powerPoint ? Status::succeeded : Status::idle);
    EXPECT_EQ(m.automationStatus(), Status::idle);
    EXPECT_EQ(m.accessibilityGranted(), accessibility);
    EXPECT_EQ(m.bluetoothGranted(), bluetooth);
    EXPECT_EQ(m.permissionsGranted(), both);
    EXPECT_EQ(m.isOnboardingCompleted(), completed);
    EXPECT_FALSE(m.automationErrorMessage());
    EXPECT_FALSE(m.slideImageErrorMessage());

    EXPECT_EQ(settingsBytes(), before);
    // Taking over the stored profile must not go through choosePresenter, which would write the
    // setting back.
    EXPECT_TRUE(chosen.empty());
    EXPECT_FALSE(isGuideShowing());
    // Nothing waits on the clock yet; the poll belongs to the appearance, not to construction.
    EXPECT_EQ(clock->pendingCount(), 0u);
    EXPECT_TRUE(service->calls().empty());
    EXPECT_TRUE(logs.entries().empty()) << logs.dump();
}

// The pairs are (accessibility, bluetooth): both granted, then each one missing alone.
INSTANTIATE_TEST_SUITE_P(Table, GuideConstructionTest,
                         ::testing::Combine(::testing::Values(7, -1, 1, 2), ::testing::Bool(),
                                            ::testing::Values(std::tuple(true, true), std::tuple(false, true),
                                                              std::tuple(true, false))));

TEST_F(GuideModelTest, TheStoredSlideImageStatusCountsOnlyForPowerPoint) {
    defaults.setBool("PowerPointSlideImagesPrepared", true);
    auto& m = make();
    m.selectPresenterApp(PresenterAppType::powerPoint);
    EXPECT_EQ(m.slideImageStatus(), Status::succeeded);
    // Keynote shows idle although the stored flag is still set. Choosing an application does not
    // clear the flag, which is why PowerPoint gets its status back below.
    m.selectPresenterApp(PresenterAppType::keynote);
    EXPECT_EQ(m.slideImageStatus(), Status::idle);
    m.selectPresenterApp(PresenterAppType::powerPoint);
    EXPECT_EQ(m.slideImageStatus(), Status::succeeded);
}

// ---- Page actions ----

TEST_F(GuideModelTest, ChoosingTheChosenAppAgainResetsItsStepsAndStoresItAgain) {
    auto& m = make();
    toAutomationPage(PresenterAppType::keynote);
    // The failure leaves a status and a message behind, so that the reset has something to clear.
    service->failNext(std::make_exception_ptr(PresenterSetupError::automationPermissionMissing()));
    m.runAutomationSetup();
    runMainAfterPosts(1);
    ASSERT_EQ(m.automationStatus(), Status::failed);
    ASSERT_TRUE(m.automationErrorMessage());
    m.backToPresenterSelection();
    // toAutomationPage() has already chosen Keynote once. Both lists are emptied so that they hold
    // the records of the next action alone.
    chosen.clear();
    fields.clear();

    m.selectPresenterApp(PresenterAppType::keynote);

    // The choice is handed on although Keynote was already the chosen application.
    EXPECT_EQ(chosen, std::vector{PresenterAppType::keynote});
    EXPECT_EQ(m.automationStatus(), Status::idle);
    EXPECT_FALSE(m.automationErrorMessage());
    EXPECT_EQ(m.currentPage(), GuidePage::presenterSelection);
    // Every field the action assigns is announced, unchanged ones too, in order; the page is not.
    EXPECT_EQ(fields, (std::vector{Field::selectedPresenterApp, Field::automationStatus, Field::automationErrorMessage,
                                   Field::slideImageStatus, Field::slideImageErrorMessage}));
}

TEST_F(GuideModelTest, ContinueLeadsGoogleSlidesPastTheSetupSteps) {
    auto& m = make();
    for (auto [app, page] : {std::pair{PresenterAppType::powerPoint, GuidePage::automation},
                             std::pair{PresenterAppType::keynote, GuidePage::automation},
                             std::pair{PresenterAppType::googleSlides, GuidePage::onboarding}}) {
        m.selectPresenterApp(app);
        m.continueFromPresenterSelection();
        EXPECT_EQ(m.currentPage(), page) << caseName(app);
        // Continuing is done from the presenter page, so each pass goes back there for the next
        // application.
        m.setCurrentPage(GuidePage::presenterSelection);
    }
    // On the automation page, Google Slides (chosen in between) goes straight on.
    m.setCurrentPage(GuidePage::automation);
    // The loop ended with Google Slides chosen. Starting the step therefore moves on at once, with
    // no call to the service and no need to run the main context.
    m.runAutomationSetup();
    EXPECT_EQ(m.currentPage(), GuidePage::onboarding);
    EXPECT_TRUE(service->calls().empty());
}

// Runs once for each status that must survive going back: skipped and failed.
class BackKeepsSlideImageStatusTest : public GuideModelTest, public ::testing::WithParamInterface<Status> {};

TEST_P(BackKeepsSlideImageStatusTest, BackFromTheSlideImagePageResetsOnlyTheAutomationStep) {
    auto& m = make();
    m.selectPresenterApp(PresenterAppType::powerPoint);
    m.setCurrentPage(GuidePage::slideImages);
    if (GetParam() == Status::skipped) {
        m.skipSlideImages();
        // Skipping moves on to the completion page, so the slide image page is set again before
        // going back from it.
        m.setCurrentPage(GuidePage::slideImages);
    } else {
        service->failNext(std::make_exception_ptr(PresenterSetupError::invalidPreflightPDF()));
        m.runSlideImagePreflight();
        runMainAfterPosts(1);
    }
    // Makes sure that the setup above really reached the status; otherwise the comparison after
    // going back would prove nothing.
    ASSERT_EQ(m.slideImageStatus(), GetParam());
    // A copy of the message, which is empty after a skip and set after a failure, so one
    // comparison serves both.
    const auto message = m.slideImageErrorMessage();

    m.backToPresenterSelection();

    EXPECT_EQ(m.currentPage(), GuidePage::presenterSelection);
    EXPECT_EQ(m.slideImageStatus(), GetParam());
    EXPECT_EQ(m.slideImageErrorMessage(), message);
    EXPECT_EQ(m.automationStatus(), Status::idle);
}

INSTANTIATE_TEST_SUITE_P(Statuses, BackKeepsSlideImageStatusTest, ::testing::Values(Status::skipped, Status::failed));

TEST_F(GuideModelTest, SkipWritesNothing) {
    auto& m = make();
    m.selectPresenterApp(PresenterAppType::powerPoint);
    m.setCurrentPage(GuidePage::slideImages);
    // Taken after the choice of application, which itself writes to the settings.
    const auto before = settingsBytes();

    m.skipSlideImages();

    EXPECT_EQ(m.currentPage(), GuidePage::onboarding);
    EXPECT_EQ(m.slideImageStatus(), Status::skipped);
    EXPECT_EQ(settingsBytes(), before);
}

// ---- Finishing ----

TEST_F(GuideModelTest, FinishStoresUnflagsAndPostsBeforeItClosesAndShowsTheMenu) {
    // Raised by hand, since this test does not make the guide appear, so that the finish has a
    // flag to lower.
    setGuideShowing(true);
    auto& m = make();
    m.setCurrentPage(GuidePage::onboarding);
    // What an observer can see at the moment the completion notification arrives.
    struct Seen {
        bool stored, showing;
        int closes, menus;
    };
    std::vector<Seen> seen;
    auto& center = NotificationCenter::defaultCenter();
    const auto token = center.addObserver(kGuideDidCompleteNotification, [&] {
        // The flag is read from the file through a new object, so the completion must be on disk
        // before the post.
        seen.push_back({UserDefaults(defaults.file()).boolForKey("OnboardingCompletedV2"), isGuideShowing(),
                        window->closes, menuShows});
    });

    m.finishGuide();
    runMain();
    // Raised again, so that the second finish has to lower the flag itself.
    setGuideShowing(true);
    m.finishGuide();
    runMain();
    // The observer refers to local variables and is registered with a shared centre, so it must be
    // removed before the test returns.
    center.removeObserver(token);

    ASSERT_EQ(seen.size(), 2u);
    for (const auto& s : seen) {
        EXPECT_TRUE(s.stored);
        EXPECT_FALSE(s.showing);
    }
    // Neither the close nor the menu comes before the post.
    EXPECT_EQ(seen[0].closes, 0);
    EXPECT_EQ(seen[0].menus, 0);
    // The one menu display seen here is from the first finish; the second finish has not reached
    // its own yet.
    EXPECT_EQ(seen[1].menus, 1);
    // The close is asked for once per model.
    EXPECT_EQ(window->closes, 1);
    // Unlike the close, the menu is shown on every finish, so two finishes give 2.
    EXPECT_EQ(menuShows, 2);
    EXPECT_EQ(m.currentPage(), GuidePage::onboarding);
    EXPECT_TRUE(m.isOnboardingCompleted());
    EXPECT_EQ(logs.countExact(AppLogLevel::debug, LogChannel::general(),
                              "MenuBarViewModel: Programmatically showing menu bar"),
              2u);
}

// ---- Settings links ----

TEST_F(GuideModelTest, SettingsLinksLogOnlyWhenNothingCouldOpen) {
    auto& m = make();
    m.openAccessibilitySettings();
    m.openBluetoothSettings();
    EXPECT_EQ(settings->accessibility, 1);
    EXPECT_EQ(settings->bluetooth, 1);
    EXPECT_TRUE(logs.entries().empty()) << logs.dump();

    // From here the fake reports that nothing could be opened, which is the one case that is
    // logged.
    settings->canOpen = false;
    m.openAccessibilitySettings();
    m.openBluetoothSettings();
    EXPECT_TRUE(logs.hasExact(AppLogLevel::error, LogChannel::general(),
                              "GuideViewModel: Failed to create URL for accessibility settings"));
    EXPECT_TRUE(logs.hasExact(AppLogLevel::error, LogChannel::general(),
                              "GuideViewModel: Failed to create URL for bluetooth settings"));
}

}  // namespace
}  // namespace vt::test
