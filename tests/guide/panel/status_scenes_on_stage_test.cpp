#include <gtest/gtest.h>

#include "app/qt_app.h"
#include "guide/panel/guide_side_background.h"
#include "guide/panel/scenes/automation_consent_scene.h"
#include "guide/panel/scenes/file_access_scene.h"
#include "support/manual_guide_clock.h"

namespace vt {
namespace {

using namespace std::chrono_literals;
using Status = GuideSetupStatus;
using Consent = GuideAutomationConsentIllustration;
using FileAccess = GuideFileAccessIllustration;

// The application's own factory on the stage: the automation and slide-image
// pages show their status scenes.
struct StatusStageFixture : ::testing::Test {
    // The panel holds pixmaps: Qt first.
    QApplication& app = test::qtApp();
    test::ManualGuideClock clock;
    GuideSideBackground panel{clock, [] {}};

    void show(std::optional<GuideIllustration> illustration) {
        panel.setInputs({std::move(illustration), {}, false, GuideColorScheme::Light});
    }
    GuideScene* scene() { return panel.stage() ? panel.stage()->scene() : nullptr; }
};

TEST_F(StatusStageFixture, ConsentSceneKeepsItsObjectAcrossStatusesAndIsRebuiltForAnotherApp) {
    show(GuideIllustration::automationConsent("Keynote", Status::idle));
    auto* first = dynamic_cast<Consent*>(scene());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->appName(), "Keynote");
    EXPECT_EQ(first->status(), Status::idle);
    // Shown on the stage, its demonstration runs: the dialog comes up half a second in.
    clock.advanceBy(3s);
    EXPECT_EQ(first->phase(), Consent::Phase::dialog);

    show(GuideIllustration::automationConsent("Keynote", Status::succeeded));
    EXPECT_EQ(scene(), first);
    EXPECT_EQ(first->status(), Status::succeeded);
    clock.advanceBy(1s);
    EXPECT_EQ(first->phase(), Consent::Phase::success);

    show(GuideIllustration::automationConsent("Microsoft PowerPoint", Status::running));
    auto* second = dynamic_cast<Consent*>(scene());
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->appName(), "Microsoft PowerPoint");
    EXPECT_EQ(second->status(), Status::running);
    clock.advanceBy(1s);
    EXPECT_EQ(second->phase(), Consent::Phase::dialog);
}

TEST_F(StatusStageFixture, FileAccessSceneTakesTheStatusAndItsScriptEndsWithIt) {
    show(GuideIllustration::powerPointFileAccess(Status::running));
    auto* scene = dynamic_cast<FileAccess*>(this->scene());
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->status(), Status::running);
    EXPECT_GT(clock.pendingCount(), 0u) << "its loop runs while shown";

    show(GuideIllustration::powerPointFileAccess(Status::succeeded));
    EXPECT_EQ(this->scene(), scene);
    EXPECT_EQ(scene->status(), Status::succeeded);
    clock.advanceBy(1s);
    EXPECT_EQ(scene->phase(), FileAccess::Phase::granted);

    // A failed step loops again; then no illustration: the scene is gone and
    // nothing of it is left waiting.
    show(GuideIllustration::powerPointFileAccess(Status::failed));
    EXPECT_GT(clock.pendingCount(), 0u);
    show(std::nullopt);
    EXPECT_EQ(this->scene(), nullptr);
    EXPECT_EQ(clock.pendingCount(), 0u);
}

}  // namespace
}  // namespace vt
