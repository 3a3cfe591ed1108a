// The setup guide in the real application: its own process on a private X
// server with a tray host and a fresh home, driven by keys and a window
// manager's close as a user would.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "app/localizer.h"
#include "core/user_defaults.h"
#include "support/app_process.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/xvfb_server.h"
#include "x_connection.h"

namespace vt::test {
namespace {

class GuideProcessTest : public ::testing::Test {
protected:
    void start(std::vector<std::string> serverArguments, const std::string& settings) {
        if (!XvfbServer::isInstalled()) GTEST_SKIP() << "Xvfb is not installed";
        if (!isProgramInPath("trayer")) GTEST_SKIP() << "trayer is not installed";
        xvfb.emplace(1024, 768, std::move(serverArguments));
        ASSERT_TRUE(xvfb->isRunning()) << xvfb->error();
        environment = applicationEnvironment(xvfb->displayName(), home.path());
        x.emplace(xvfb->displayName());
        ASSERT_TRUE(x->isOpen());
        trayHost.emplace(std::vector<std::string>{"trayer", "--edge", "top", "--align", "right", "--widthtype",
                                                  "request", "--height", "24"},
                         environment);
        ASSERT_TRUE(waitUntil([&] { return x->hasSystemTray(); })) << "the tray host did not take the tray selection";
        std::filesystem::create_directories(settingsFile().parent_path());
        std::ofstream(settingsFile()) << settings;
        app.emplace(std::vector<std::string>{VT_APP_EXECUTABLE}, environment);
        ASSERT_GT(app->pid(), 0);
    }

    std::filesystem::path settingsFile() const {
        return home.path() / "config" / "vantorelle-desktop" / "settings.json";
    }
    std::vector<std::string> logMessages() const { return applicationLogMessages(applicationDataFolder(home.path())); }
    std::optional<std::string> waitForMessage(const std::string& prefix) const {
        return waitForLogMessage(applicationDataFolder(home.path()), prefix);
    }

    // The side panel, the window's left 360 × 600, has drawn its background and
    // scene: a gradient and shapes, never one flat colour.
    bool sidePanelIsDrawn(const XWindow& guide) {
        constexpr std::size_t kAtLeast = 16;
        return waitUntil([&] { return x->distinctColours(guide.id, 0, 0, 360, 600) >= kAtLeast; });
    }

    // Return on the guide until it shows the title of `titleKey`. The window's
    // Return shortcut acts only once the window is active, and the server may
    // deliver the first key before the focus has arrived; one more Return is
    // sent only when the first has clearly gone nowhere.
    bool pressReturnUntil(const XWindow& guide, const char* titleKey) {
        for (int attempt = 0; attempt < 4; ++attempt) {
            x->sendKey(guide.id, XK_Return);
            if (waitUntil([&] { return x->viewableWindowNamed(localized(titleKey)).has_value(); },
                          std::chrono::seconds(3)))
                return true;
        }
        return false;
    }

    // The guide window once it shows the title of `titleKey`.
    std::optional<XWindow> waitForGuide(const char* titleKey) {
        std::optional<XWindow> found;
        waitUntil([&] { return (found = x->viewableWindowNamed(localized(titleKey))).has_value(); });
        return found;
    }

    bool guideIsGone() {
        for (const auto& w : x->windows())
            if (w.topLevel && w.viewable && !w.overrideRedirect && w.resName == "vantorelle-desktop") return false;
        return true;
    }

    bool trayMenuShows() {
        for (const auto& w : x->windows())
            if (w.topLevel && w.viewable && w.overrideRedirect && w.resName == "vantorelle-desktop") return true;
        return false;
    }

    std::string logTail() const {
        const auto all = logMessages();
        std::string tail;
        for (auto i = all.size() > 10 ? all.size() - 10 : 0; i < all.size(); ++i) tail += "\n  " + all[i];
        return tail;
    }

    void expectCleanExit() {
        const auto status = app->waitForExit();
        ASSERT_TRUE(status) << "the application did not end; its log ends with " << logTail();
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
        const auto messages = logMessages();
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back(), "App terminating");
    }

    TempDir home;
    std::optional<XvfbServer> xvfb;
    std::vector<std::string> environment;
    std::optional<XConnection> x;
    std::optional<ChildProcess> trayHost;
    std::optional<ChildProcess> app;
};

TEST_F(GuideProcessTest, GoogleSlidesCompletesIntoTheTrayMenuAndTheApplicationLivesOn) {
    start({}, R"({"SelectedProfile": 2})");
    // Both permissions hold (XTest, and Bluetooth has no per-application permission): the presenter choice.
    auto guide = waitForGuide("guide_presenter_title");
    ASSERT_TRUE(guide) << "no guide at start; the log ends with " << logTail();
    EXPECT_TRUE(sidePanelIsDrawn(*guide));

    ASSERT_TRUE(pressReturnUntil(*guide, "onboarding_title")) << logTail();
    EXPECT_TRUE(sidePanelIsDrawn(*guide));
    x->sendKey(guide->id, XK_Return);

    ASSERT_TRUE(waitUntil([&] { return guideIsGone(); })) << "the guide did not close";
    EXPECT_TRUE(waitUntil([&] { return trayMenuShows(); })) << "the tray menu did not open";
    EXPECT_FALSE(app->waitForExit(std::chrono::milliseconds(0))) << "the guide's own close quit the application";
    EXPECT_TRUE(UserDefaults(settingsFile()).boolForKey("OnboardingCompletedV2"));

    ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
    expectCleanExit();
}

TEST_F(GuideProcessTest, PowerPointFailsItsAutomationStepAndAWindowManagerCloseQuits) {
    start({}, R"({"SelectedProfile": 0})");
    auto guide = waitForGuide("guide_presenter_title");
    ASSERT_TRUE(guide) << logTail();
    ASSERT_TRUE(pressReturnUntil(*guide, "guide_automation_title")) << logTail();
    EXPECT_TRUE(sidePanelIsDrawn(*guide));
    x->sendKey(guide->id, XK_Return);
    // No PowerPoint on Linux: the step fails with the service's error, and the guide stays.
    EXPECT_TRUE(waitForMessage("GuideViewModel: Automation setup failed for app=0, error=appNotInstalled(powerPoint)"))
        << logTail();

    x->sendDeleteWindow(guide->id);
    expectCleanExit();
    EXPECT_FALSE(UserDefaults(settingsFile()).boolForKey("OnboardingCompletedV2"));
}

TEST_F(GuideProcessTest, WithoutXTestTheGuideOpensOnThePermissionsPage) {
    start({"-extension", "XTEST"}, "{}");
    auto guide = waitForGuide("grant_permissions");
    ASSERT_TRUE(guide) << logTail();
    EXPECT_TRUE(sidePanelIsDrawn(*guide));
    ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
    expectCleanExit();
}

}  // namespace
}  // namespace vt::test
