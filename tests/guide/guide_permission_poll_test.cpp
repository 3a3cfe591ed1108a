/*
 * Drives the guide model's permission poll on a manual clock, so that checks happen when a test
 * advances the time and can be counted through the fake provider. A test builds the model with
 * make(), starts the poll with guideDidAppear(), changes the fake's answers and then advances by a
 * number of intervals. Where the window's close count matters, the test also calls runMain()
 * before reading it, so that work queued on the main context has run.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "guide_model_fixture.h"
#include "support/wait.h"

namespace vt::test {
namespace {

using namespace std::chrono_literals;
using Field = GuideField;

// Taken from the model, so the check counts below are written in intervals and do not depend on
// its length.
constexpr auto kInterval = GuideViewModel::kPermissionPollInterval;

// std::count returns a signed number; the cast lets the result be compared with the unsigned
// literals in the tests.
std::size_t countOf(const std::vector<GuideField>& fields, GuideField field) {
    return static_cast<std::size_t>(std::count(fields.begin(), fields.end(), field));
}

TEST_F(GuideModelTest, StablePermissionsAnnounceOnlyTheConjunction) {
    for (const bool granted : {true, false}) {
        setPermissions(granted, granted);
        auto& m = make();
        // The second pass replaces the model but keeps the fixture's list. Without this clear, the
        // 20 announcements of the first pass would still be there and the last count would be 40.
        fields.clear();
        for (int i = 0; i < 20; ++i) m.refreshPermissions();
        EXPECT_EQ(countOf(fields, Field::accessibilityGranted), 0u);
        EXPECT_EQ(countOf(fields, Field::bluetoothGranted), 0u);
        EXPECT_EQ(countOf(fields, Field::permissionsGranted), 20u);
    }
}

TEST_F(GuideModelTest, AppearingLogsFlagsChecksAndPollsEveryQuarterSecond) {
    auto& m = make();
    // Checks made while the model was built are dropped, so the counts start at the appearance.
    permissions->accessibilityChecks = 0;
    m.guideDidAppear();
    EXPECT_TRUE(isGuideShowing());
    EXPECT_TRUE(logs.hasExact(AppLogLevel::information, LogChannel::permission(),
                              "GuideViewModel: Guide appeared; observing permissions"));
    // The appearance checks once by itself, before the clock has moved.
    EXPECT_EQ(permissions->accessibilityChecks, 1);
    // The poll's first check follows at once, then one per interval.
    clock->advanceBy(0ms);
    EXPECT_EQ(permissions->accessibilityChecks, 2);
    // Four more intervals add four checks: 2 + 4 = 6.
    clock->advanceBy(kInterval * 4);
    EXPECT_EQ(permissions->accessibilityChecks, 6);
}

TEST_F(GuideModelTest, ASecondAppearanceChecksAgainButStartsNoSecondPoll) {
    auto& m = make();
    permissions->accessibilityChecks = 0;
    m.guideDidAppear();
    m.guideDidAppear();
    EXPECT_EQ(permissions->accessibilityChecks, 2);
    EXPECT_EQ(logs.count("GuideViewModel: Guide appeared; observing permissions"), 2u);
    // A second poll would leave a second timer waiting here.
    EXPECT_EQ(clock->pendingCount(), 1u);
    clock->advanceBy(kInterval * 4);
    // Each appearance checked once, which makes 2. The single poll adds its immediate check and
    // one for each of the 4 intervals, which makes 5. Two polls would give 2 + 10.
    EXPECT_EQ(permissions->accessibilityChecks, 2 + 5);
}

TEST_F(GuideModelTest, NothingIsCheckedAfterTheDisappearanceEvenMidSleep) {
    auto& m = make();
    m.guideDidAppear();
    clock->advanceBy(kInterval + kInterval / 2);  // asleep between two checks
    const int checks = permissions->accessibilityChecks;

    m.guideDidDisappear();

    EXPECT_FALSE(isGuideShowing());
    EXPECT_TRUE(logs.hasExact(AppLogLevel::information, LogChannel::permission(),
                              "GuideViewModel: Guide disappeared; canceling permission observation"));
    // The waiting timer is withdrawn at once, rather than left to fire and find nothing to do.
    EXPECT_EQ(clock->pendingCount(), 0u);
    clock->advanceBy(kInterval * 10);
    EXPECT_EQ(permissions->accessibilityChecks, checks);

    // A later appearance of the same window polls again.
    m.guideDidAppear();
    clock->advanceBy(kInterval);
    // Three more checks: the appearance's own, the new poll's immediate one and one after the
    // interval.
    EXPECT_EQ(permissions->accessibilityChecks, checks + 3);
}

TEST_F(GuideModelTest, AWithdrawalReturnsToThePermissionsPageAndARegrantToThePresenterChoice) {
    auto& m = make();
    m.guideDidAppear();
    toAutomationPage(PresenterAppType::keynote);
    // The held call keeps the automation step running while the permissions change around it.
    service->setHold(true);
    m.runAutomationSetup();

    setPermissions(false, true);
    clock->advanceBy(kInterval);
    EXPECT_EQ(m.currentPage(), GuidePage::systemPermissions);
    EXPECT_FALSE(m.accessibilityGranted());
    EXPECT_FALSE(m.permissionsGranted());
    // The step runs on: only a page action or the disappearance stops it.
    EXPECT_EQ(m.automationStatus(), GuideSetupStatus::running);

    setPermissions(true, true);
    clock->advanceBy(kInterval);
    EXPECT_EQ(m.currentPage(), GuidePage::presenterSelection);
    EXPECT_EQ(m.selectedPresenterApp(), PresenterAppType::keynote);
    EXPECT_TRUE(m.permissionsGranted());

    // Withdrawn on the completion page too.
    m.setCurrentPage(GuidePage::onboarding);
    // Bluetooth is the missing one this time; the first withdrawal took Accessibility. Either one
    // is enough to send the guide back.
    setPermissions(true, false);
    clock->advanceBy(kInterval);
    EXPECT_EQ(m.currentPage(), GuidePage::systemPermissions);

    // The held step ends before the test does, so no step is left waiting.
    ASSERT_TRUE(waitUntil([&] { return service->heldCount() == 1; }));
    // Released with success, but the main context is not run again, so the test makes no claim
    // about what the model does with this outcome.
    service->release(0);
    EXPECT_TRUE(waitUntil([&] { return service->finished() == 1; }));
}

// On Wayland the poll carries the desktop's answer into the Accessibility row: the
// row follows each state change, once, and the poll itself never asks the desktop.
TEST_F(GuideModelTest, TheAccessibilityRowFollowsThePortalWithoutThePollAsking) {
    AccessibilityState state{AccessibilityRoute::remoteDesktopPortal, AccessibilityRequest::notAsked, false,
                             DesktopKind::gnome};
    permissions->setPortalState(state);
    auto& m = make();
    // The expected row comes from the same mapping applied to the same state, so the test checks
    // that the row keeps up, not what the mapping says.
    EXPECT_EQ(m.accessibilityStep(), accessibilityStepFor(state));
    m.guideDidAppear();
    // Each request differs from the one before it, starting from notAsked, so every pass is a real
    // change and must be announced.
    for (const auto request : {AccessibilityRequest::asking, AccessibilityRequest::refused,
                               AccessibilityRequest::asking, AccessibilityRequest::granted}) {
        state.request = request;
        permissions->setPortalState(state);
        fields.clear();
        // Several checks see the same state here. The first announces the change and the later
        // ones must stay silent, hence a count of exactly 1.
        clock->advanceBy(kInterval * 3);
        EXPECT_EQ(m.accessibilityStep(), accessibilityStepFor(state)) << static_cast<int>(request);
        EXPECT_EQ(countOf(fields, Field::accessibilityStep), 1u) << static_cast<int>(request);
    }
    EXPECT_TRUE(m.accessibilityGranted());
    EXPECT_EQ(permissions->accessibilityRequests, 0);
}

TEST_F(GuideModelTest, ACompletedGuideWithBothPermissionsClosesOnceWithoutChangingPage) {
    defaults.setBool("OnboardingCompletedV2", true);
    auto& m = make();
    ASSERT_EQ(m.currentPage(), GuidePage::systemPermissions);
    m.guideDidAppear();
    // The permissions are there from the start, so each of these checks finds the same reason to
    // close, yet one close is all that may arrive.
    clock->advanceBy(kInterval * 8);
    runMain();
    EXPECT_EQ(window->closes, 1);
    EXPECT_EQ(m.currentPage(), GuidePage::systemPermissions);
    EXPECT_EQ(menuShows, 0);
}

TEST_F(GuideModelTest, ACompletedGuideOpenedForAMissingPermissionClosesWhenItIsGranted) {
    defaults.setBool("OnboardingCompletedV2", true);
    setPermissions(true, false);
    auto& m = make();
    m.guideDidAppear();
    clock->advanceBy(kInterval * 2);
    // Queued work runs before the count is read; otherwise a close still waiting on the main
    // context would go unnoticed.
    runMain();
    EXPECT_EQ(window->closes, 0);

    setPermissions(true, true);
    clock->advanceBy(kInterval * 4);
    runMain();
    EXPECT_EQ(window->closes, 1);
    // After finishing too, a granted check asks for nothing more.
    m.finishGuide();
    // The poll is still going, since the guide has not disappeared, so these checks do run after
    // the finish.
    clock->advanceBy(kInterval * 4);
    runMain();
    EXPECT_EQ(window->closes, 1);
}

TEST_F(GuideModelTest, ThePollEndsWithItsModel) {
    make().guideDidAppear();
    model.reset();
    // Read after the reset, so that a later rise can come only from a poll that outlived the
    // model.
    const int checks = permissions->accessibilityChecks;
    clock->advanceBy(kInterval * 4);
    EXPECT_EQ(permissions->accessibilityChecks, checks);
}

}  // namespace
}  // namespace vt::test
