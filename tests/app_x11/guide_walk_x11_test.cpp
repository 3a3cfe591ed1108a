#include <gtest/gtest.h>

#include <QPushButton>

#include "app/localizer.h"
#include "core/setting_keys.h"
#include "guide/toolkit/qt_guide_clock.h"
#include "guide/views/guide_view.h"
#include "guide/views/presenter_option_button.h"
#include "support/guide_model_harness.h"
// Xlib's macros last: they clash with Qt's names.
#include "x11_app.h"
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace vt::test {
namespace {

using Outcome = ScriptedSetupService::Outcome;

// The guide window on a real X server, clicked and typed at through XTest,
// on a model with fake permissions and scripted setup steps, all on real time.
class GuideWalkX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!x11App()) GTEST_SKIP() << "no Xvfb";
        harness.modelClock = clock;
        harness.grant(false, false);
        harness.make();
        GuideView::Options options;
        options.clock = clock.get();
        view = std::make_unique<GuideView>(harness.model, options);
    }
    void TearDown() override {
        view.reset();
        processUntil([] { return true; });
    }

    // Runs the event loop and the steps' executor until `condition` holds.
    bool until(const std::function<bool()>& condition) {
        return processUntil([&] {
            harness.io.poll();
            harness.io.restart();
            return condition();
        });
    }
    // The page shown and still: its transition has ended.
    bool onPage(GuidePage page) {
        return until([&] {
            auto shown = view->shownPages();
            return harness.model->currentPage() == page && shown.size() == 1 && shown[0].view->page() == page &&
                   shown[0].offsetY == 0 && shown[0].opacity == 1;
        });
    }
    // The title as the window manager reads it: _NET_WM_NAME in UTF-8
    // (WM_NAME cannot carry text beyond Latin-1).
    std::string xTitle() {
        Display* display = x11App()->display;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(display, view->winId(), XInternAtom(display, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(display, "UTF8_STRING", False), &type, &format, &count, &after, &data);
        std::string title = data ? std::string(reinterpret_cast<char*>(data), count) : "";
        if (data) XFree(data);
        return title;
    }
    bool titleIs(const char* key) {
        return until([&] { return xTitle() == localized(key); });
    }

    std::shared_ptr<QtGuideClock> clock = std::make_shared<QtGuideClock>();
    GuideModelHarness harness;
    std::unique_ptr<GuideView> view;
};

TEST_F(GuideWalkX11Test, ClicksAndReturnWalkAllFivePages) {
    view->show();
    ASSERT_TRUE(waitForActiveWindow(view.get()));
    ASSERT_TRUE(onPage(GuidePage::systemPermissions));
    EXPECT_TRUE(titleIs("grant_permissions"));

    clickCentre(view->currentPageView()->control(GuideAction::openAccessibilitySettings));
    EXPECT_TRUE(until([&] { return harness.window->accessibilityOpens == 1; }));
    EXPECT_EQ(harness.window->bluetoothOpens, 0);
    pressKey(XK_Return);  // no forward button here

    // Both granted: the poll moves on by itself.
    harness.grant(true, true);
    ASSERT_TRUE(onPage(GuidePage::presenterSelection));
    EXPECT_TRUE(titleIs("guide_presenter_title"));

    // A withdrawal sends the guide back to the first page; granting again returns.
    harness.grant(true, false);
    ASSERT_TRUE(onPage(GuidePage::systemPermissions));
    EXPECT_TRUE(titleIs("grant_permissions"));
    harness.grant(true, true);
    ASSERT_TRUE(onPage(GuidePage::presenterSelection));

    auto rows = view->currentPageView()->findChildren<PresenterOptionButton*>();
    ASSERT_EQ(rows.size(), 3);
    clickCentre(rows[1]);
    EXPECT_TRUE(until([&] { return harness.model->selectedPresenterApp() == PresenterAppType::keynote; }));
    clickCentre(rows[0]);
    EXPECT_TRUE(until([&] { return harness.model->selectedPresenterApp() == PresenterAppType::powerPoint; }));

    // A failure, and Return retries.
    harness.setup->automation = Outcome::fail;
    pressKey(XK_Return);
    ASSERT_TRUE(onPage(GuidePage::automation));
    EXPECT_TRUE(titleIs("guide_automation_title"));
    pressKey(XK_Return);
    ASSERT_TRUE(until([&] { return harness.model->automationStatus() == GuideSetupStatus::failed; }));
    harness.setup->automation = Outcome::succeed;
    pressKey(XK_Return);
    ASSERT_TRUE(onPage(GuidePage::slideImages));
    EXPECT_EQ(harness.setup->automationCalls, 2);
    EXPECT_TRUE(titleIs("guide_slide_images_title"));

    // Skip.
    clickCentre(view->currentPageView()->control(GuideAction::skipSlideImages));
    ASSERT_TRUE(onPage(GuidePage::onboarding));
    EXPECT_TRUE(titleIs("onboarding_title"));
    EXPECT_EQ(harness.setup->preflightCalls, 0);

    // Finish, with Return.
    pressKey(XK_Return);
    EXPECT_TRUE(until([&] { return harness.window->closes == 1 && harness.menuShows == 1; }));
    EXPECT_TRUE(harness.model->isOnboardingCompleted());
    EXPECT_TRUE(harness.defaults.boolForKey(setting_keys::kOnboardingCompleted));
}

}  // namespace
}  // namespace vt::test
