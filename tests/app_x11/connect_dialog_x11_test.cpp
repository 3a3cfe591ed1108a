#include <gtest/gtest.h>

#include <QPushButton>
#include <X11/keysym.h>

#include "app/views/connect_request_alert.h"
#include "x11_app.h"

namespace vt::test {
namespace {

class ConnectDialogX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!x11App()) GTEST_SKIP() << "no Xvfb";
    }
    void TearDown() override {
        alert.reset();
        processUntil([] { return true; });
    }
    QWidget* show() {
        alert->show("Ann's phone", ConnectDialogAnswer([this](bool allowed) { answers.push_back(allowed); }));
        return alert->window();
    }

    std::shared_ptr<MenuBarViewModel> menuBar = std::make_shared<MenuBarViewModel>();
    // The countdown stands still: the test, not the clock, decides when the user acts.
    std::unique_ptr<ConnectRequestAlert> alert =
        std::make_unique<ConnectRequestAlert>(menuBar, ConnectRequestAlert::Options{false});
    std::vector<bool> answers;
};

TEST_F(ConnectDialogX11Test, ReturnPressedOnTheKeyboardAnswersNo) {
    auto* window = show();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(waitForActiveWindow(window));
    pressKey(XK_Return);
    ASSERT_TRUE(processUntil([&] { return !answers.empty(); }));
    EXPECT_EQ(answers, std::vector<bool>{false});
    EXPECT_TRUE(processUntil([&] { return alert->window() == nullptr; }));
}

TEST_F(ConnectDialogX11Test, EscapeAnswersNo) {
    auto* window = show();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(waitForActiveWindow(window));
    pressKey(XK_Escape);
    ASSERT_TRUE(processUntil([&] { return !answers.empty(); }));
    EXPECT_EQ(answers, std::vector<bool>{false});
}

TEST_F(ConnectDialogX11Test, AClickOnYesAnswersYesOnce) {
    auto* window = show();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(waitForActiveWindow(window));
    alert->tick();
    auto* yes = window->findChild<QPushButton*>("yes");
    ASSERT_NE(yes, nullptr);
    clickCentre(yes);
    ASSERT_TRUE(processUntil([&] { return !answers.empty(); }));
    EXPECT_EQ(answers, std::vector<bool>{true});
    EXPECT_TRUE(processUntil([&] { return alert->window() == nullptr; }));
    alert->tick();
    EXPECT_EQ(answers, std::vector<bool>{true});
}

}  // namespace
}  // namespace vt::test
