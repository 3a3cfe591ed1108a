// The real application, started as its own process on a private X server, with
// a system tray host and without one.
#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "app_process_store.h"
#include "x_connection.h"
#include "core/uuid.h"
#include "support/app_process.h"
#include "support/phone_client.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/xvfb_server.h"

namespace vt::test {
namespace {

class AppProcessTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (!XvfbServer::isInstalled()) GTEST_SKIP() << "Xvfb is not installed";
        if (GetParam() && !isProgramInPath("trayer")) GTEST_SKIP() << "trayer is not installed";
        ASSERT_TRUE(xvfb.isRunning()) << xvfb.error();
        environment = applicationEnvironment(xvfb.displayName(), home.path());
    }

    std::filesystem::path dataFolder() const { return applicationDataFolder(home.path()); }
    std::vector<std::string> logMessages() const { return applicationLogMessages(dataFolder()); }
    std::optional<std::string> waitForMessage(const std::string& prefix) const {
        return waitForLogMessage(dataFolder(), prefix);
    }

    XvfbServer xvfb;
    TempDir home;
    std::vector<std::string> environment;
};

TEST_P(AppProcessTest, ShowsItselfAcceptsAPhoneAndStopsCleanlyOnSigterm) {
    const bool withTray = GetParam();
    XConnection x(xvfb.displayName());
    ASSERT_TRUE(x.isOpen());
    std::optional<ChildProcess> trayHost;
    if (withTray) {
        trayHost.emplace(std::vector<std::string>{"trayer", "--edge", "top", "--align", "right", "--widthtype",
                                                  "request", "--height", "24"},
                         environment);
        ASSERT_TRUE(waitUntil([&] { return x.hasSystemTray(); })) << "the tray host did not take the tray selection";
    }
    const auto phoneId = Uuid::random();
    pairDeviceInStore(dataFolder(), phoneId);

    ChildProcess app({VT_APP_EXECUTABLE}, environment);
    ASSERT_GT(app.pid(), 0);

    // The data listener's address is in its ready line: what the pairing code carries.
    const auto ready = waitForMessage(kDataListenerReadyPrefix);
    ASSERT_TRUE(ready) << "no data listener";
    const auto port = portOfReadyLine(*ready);
    ASSERT_TRUE(port) << *ready;

    if (withTray) {
        ASSERT_TRUE(waitForMessage("TrayController: Showing the tray icon"));
        EXPECT_TRUE(waitUntil([&] {
            for (const auto& w : x.windows())
                if (w.resName == "vantorelle-desktop" && w.viewable && !w.topLevel) return true;
            return false;
        })) << "no tray icon embedded in the tray host";
    } else {
        ASSERT_TRUE(waitForMessage("TrayController: No system tray available; showing the fallback window"));
        EXPECT_TRUE(waitUntil([&] {
            for (const auto& w : x.windows())
                if (w.name == "Vantorelle Desktop" && w.viewable && w.topLevel) return true;
            return false;
        })) << "no fallback window on screen";
    }

    PhoneClient phone(*port);
    const auto token = phone.requestConnect(phoneId);
    ASSERT_TRUE(token) << "the paired phone was not let in";
    EXPECT_EQ(token->size(), 16u);

    // A later start hands over to this one and leaves.
    ChildProcess later({VT_APP_EXECUTABLE}, environment);
    const auto laterStatus = later.waitForExit();
    ASSERT_TRUE(laterStatus) << "the later start did not leave";
    EXPECT_TRUE(WIFEXITED(*laterStatus) && WEXITSTATUS(*laterStatus) == 0) << "status " << *laterStatus;
    EXPECT_TRUE(waitForMessage("SingleInstance: Another start asked to show the menu"));

    ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    const auto status = app.waitForExit();
    ASSERT_TRUE(status) << "the application did not end after SIGTERM; its log ends with " << [&] {
        const auto all = logMessages();
        std::string tail;
        for (auto i = all.size() > 8 ? all.size() - 8 : 0; i < all.size(); ++i) tail += "\n  " + all[i];
        return tail;
    }();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
    const auto messages = logMessages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "App terminating");
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Main: Received SIGTERM; quitting"), messages.end());
    EXPECT_NE(std::find(messages.begin(), messages.end(), "ConnectionCoordinator: Stopping connection services"),
              messages.end())
        << "the services were stopped before the end";
}

INSTANTIATE_TEST_SUITE_P(Desktop, AppProcessTest, ::testing::Values(true, false), [](const auto& info) {
    return info.param ? std::string("WithTrayHost") : std::string("WithoutTray");
});

}  // namespace
}  // namespace vt::test
