/*
 * Drives a window manager by window type and checks the result among Qt's top-level widgets. A
 * window is created in a later turn of the event loop, so the tests run processEvents() between a
 * request and its check. The about window comes from a counting factory in the fixture, while the
 * guide appears without one. The guide's delegate and its showing flag are shared by the whole
 * process, so the fixture sets them before a test and resets them after it.
 */
#include "app/views/window_manager.h"

#include <gtest/gtest.h>

#include "app/view_models/app_entry.h"
#include "core/setting_keys.h"
#include "presentation/guide_state.h"
#include "qt_app.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace vt::test {
namespace {

class WindowManagerTest : public ::testing::Test {
protected:
    // The application object comes first because Qt cannot create widgets without it.
    // ignoreNextClose is cleared since the shared delegate could still hold it from an earlier
    // test.
    WindowManagerTest() {
        qtApp();
        registerApplicationDefaults(defaults);
        auto& delegate = GuideWindowDelegate::shared();
        delegate.setDefaults(&defaults);
        delegate.setTerminate([this] { ++quits; });
        delegate.ignoreNextClose = false;
        setGuideShowing(false);
    }
    // The delegate outlives the fixture, so the callback that captures this and the pointer to
    // defaults must be taken back here.
    ~WindowManagerTest() override {
        for (auto* widget : QApplication::topLevelWidgets()) delete widget;
        GuideWindowDelegate::shared().setTerminate(nullptr);
        GuideWindowDelegate::shared().setDefaults(nullptr);
        setGuideShowing(false);
    }
    int windowsNamed(const char* id) {
        int n = 0;
        for (auto* widget : QApplication::topLevelWidgets()) n += widget->objectName() == id ? 1 : 0;
        return n;
    }

    TempDir dir;
    UserDefaults defaults{dir / "settings.json"};
    int quits = 0;
    int aboutsMade = 0;
    // The factory leaves its widget unnamed, so finding it under "about" depends on the manager
    // giving it that name.
    WindowManager windows{{{WindowType::about, [this] {
                                ++aboutsMade;
                                return new QWidget;
                            }}}};
};

TEST_F(WindowManagerTest, OpeningTwiceRaisesTheWindowMadeTheFirstTime) {
    windows.openWindow(WindowType::about);
    processEvents();
    windows.openWindow(WindowType::about);
    processEvents();
    EXPECT_EQ(aboutsMade, 1);
    EXPECT_EQ(windowsNamed("about"), 1);
    ASSERT_NE(WindowManager::findWindow(WindowType::about), nullptr);
    EXPECT_TRUE(WindowManager::findWindow(WindowType::about)->isVisible());
}

TEST_F(WindowManagerTest, TheGuideSetsItsFlagAtOnceAndIsMadeOnceAtItsSize) {
    windows.openWindow(WindowType::guide);
    EXPECT_TRUE(isGuideShowing()) << "before the window exists";
    EXPECT_EQ(WindowManager::findWindow(WindowType::guide), nullptr);
    processEvents();
    // Clearing the flag by hand proves that the second open sets it again even though the window
    // already exists.
    setGuideShowing(false);
    windows.openWindow(WindowType::guide);
    EXPECT_TRUE(isGuideShowing());
    processEvents();
    EXPECT_EQ(windowsNamed("guide-window"), 1);
    auto* guide = WindowManager::findWindow(WindowType::guide);
    ASSERT_NE(guide, nullptr);
    EXPECT_EQ(guide->size(), QSize(kGuideWindowWidth, kGuideWindowHeight));
    EXPECT_EQ(guide->minimumSize(), guide->maximumSize()) << "not resizable";
}

TEST_F(WindowManagerTest, ClosingTheGuideByHandBeforeOnboardingQuitsButTheManagersCloseDoesNot) {
    windows.openWindow(WindowType::guide);
    processEvents();
    windows.closeWindow(WindowType::guide);
    processEvents();
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(WindowManager::findWindow(WindowType::guide), nullptr);

    // Opening again after the manager's own close shows that its exemption from quitting does not
    // carry over to the next close.
    windows.openWindow(WindowType::guide);
    processEvents();
    WindowManager::findWindow(WindowType::guide)->close();  // the close button
    processEvents();
    EXPECT_EQ(quits, 1);

    // The counter is cumulative: staying at 1 means this third close added nothing once onboarding
    // was completed.
    defaults.setBool(setting_keys::kOnboardingCompleted, true);
    windows.openWindow(WindowType::guide);
    processEvents();
    WindowManager::findWindow(WindowType::guide)->close();
    processEvents();
    EXPECT_EQ(quits, 1);
}

TEST_F(WindowManagerTest, MissingWindowsAreLoggedAndNothingElseHappens) {
    LogCapture logs;
    windows.closeWindow(WindowType::about);
    windows.bringWindowToFront(WindowType::guide);
    EXPECT_TRUE(logs.hasExact(AppLogLevel::warning, LogChannel::general(),
                              "WindowManager: Failed to close window with type about: No window found"));
    EXPECT_TRUE(
        logs.hasExact(AppLogLevel::warning, LogChannel::general(),
                      "WindowManager: Failed to bring window with type guide-window to front: No window found"));
    EXPECT_EQ(aboutsMade, 0);
}

TEST_F(WindowManagerTest, RaisingAMinimisedGuideRestoresIt) {
    windows.openWindow(WindowType::guide);
    processEvents();
    auto* guide = WindowManager::findWindow(WindowType::guide);
    guide->showMinimized();
    processEvents();
    windows.bringWindowToFront(WindowType::guide);
    processEvents();
    // Qt still reports a minimised window as visible, so this check, not the next one, proves the
    // restore.
    EXPECT_FALSE(guide->isMinimized());
    EXPECT_TRUE(guide->isVisible());
}

}  // namespace
}  // namespace vt::test
