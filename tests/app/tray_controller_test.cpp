#include "app/views/tray_controller.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QKeyEvent>
#include <QLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include "app/localizer.h"
#include "app/views/connect_request_alert.h"
#include "app/views/pairing_popover.h"
#include "app/views/window_manager.h"
#include "app_fixture.h"
#include "qt_app.h"
#include "recording_launcher.h"
#include "support/log_capture.h"

namespace vt::test {
namespace {

class TrayControllerTest : public ::testing::Test, public ConnectionModelFixture {
protected:
    TrayControllerTest() {
        qtApp();
        connection = ConnectionViewModel::create(dependencies());
        mainModel = std::make_shared<MainViewModel>(defaults, nullptr, std::make_shared<RecordingLauncher>());
    }
    ~TrayControllerTest() override {
        tray.reset();
        processEvents();
    }
    void make() {
        TrayController::Models models;
        models.menuBar = menuBar;
        models.connection = connection;
        models.main = mainModel;
        models.windows = &windows;
        models.menuWillShow = [this] { ++menuShows; };
        tray = std::make_unique<TrayController>(std::move(models), false);
    }
    QAction* action(const char* name) { return tray->menu()->findChild<QAction*>(name); }

    std::shared_ptr<ConnectionViewModel> connection;
    std::shared_ptr<MainViewModel> mainModel;
    WindowManager windows;
    std::unique_ptr<TrayController> tray;
    int menuShows = 0;
};

TEST_F(TrayControllerTest, WithoutATrayTheFallbackWindowShowsThePairingContent) {
    make();
    EXPECT_FALSE(tray->usesTray());
    ASSERT_NE(tray->fallbackWindow(), nullptr);
    EXPECT_TRUE(tray->fallbackWindow()->isVisible());
    EXPECT_NE(menuBar->statusBarButton(), nullptr) << "the item reported its button";

    auto* content = tray->fallbackWindow()->findChild<PairingPopoverContent*>();
    ASSERT_NE(content, nullptr);
    connection->updateNetworkAddress(SocketAddress{"10.1.2.3", 4567});
    EXPECT_EQ(content->content(), PopoverContent::qrCode);
    EXPECT_EQ(content->findChild<QPushButton*>("done"), nullptr) << "the window has no done button";
    connection->updateNetworkAddress(std::nullopt);
    EXPECT_EQ(content->content(), PopoverContent::error);
}

TEST_F(TrayControllerTest, TheMenuReflectsAndChangesTheModels) {
    make();
    EXPECT_TRUE(action("allow_new_requests")->isChecked());
    action("allow_new_requests")->trigger();
    EXPECT_FALSE(connection->allowNewRequests());
    action("google_slides")->trigger();
    EXPECT_EQ(mainModel->presenterAppType(), PresenterAppType::googleSlides);
    EXPECT_TRUE(action("google_slides")->isChecked());
    EXPECT_FALSE(action("powerpoint")->isChecked());

    menuBar->showMenuBar();
    processEvents();
    EXPECT_TRUE(tray->menu()->isVisible());
    EXPECT_EQ(menuShows, 1) << "showing the menu runs the guide check";
    menuBar->closeMenuBar();
    processEvents();
    EXPECT_FALSE(tray->menu()->isVisible());
}

TEST_F(TrayControllerTest, QuitGoesThroughTheLifecycleChain) {
    make();
    action("quit")->trigger();
    EXPECT_TRUE(runUntil([&] { return terminations == 1; }));
    EXPECT_EQ(coordinator->calls.back(), "stop done");
}

TEST_F(TrayControllerTest, ClosingTheFallbackWindowQuitsThroughTheLifecycleChain) {
    LogCapture logs;
    make();
    tray->fallbackWindow()->close();
    EXPECT_TRUE(
        logs.hasExact(AppLogLevel::information, LogChannel::general(), "ConnectionViewModel: Quitting application"));
    EXPECT_TRUE(runUntil([&] { return terminations == 1; }));
    EXPECT_EQ(coordinator->calls.back(), "stop done");
}

TEST_F(TrayControllerTest, CtrlQQuitsThroughTheLifecycleChainFromTheMenuOrAnyWindow) {
    LogCapture logs;
    make();
    QWidget other;  // any window of the application, such as About
    other.show();
    for (QWidget* target : {static_cast<QWidget*>(tray->menu()), &other, tray->fallbackWindow()}) {
        QKeyEvent plainQ(QEvent::KeyPress, Qt::Key_Q, Qt::NoModifier, "q");
        QApplication::sendEvent(target, &plainQ);
    }
    processEvents();
    EXPECT_FALSE(
        logs.hasExact(AppLogLevel::information, LogChannel::general(), "ConnectionViewModel: Quitting application"))
        << "a plain Q is typing";
    QKeyEvent ctrlQ(QEvent::KeyPress, Qt::Key_Q, Qt::ControlModifier);
    QApplication::sendEvent(&other, &ctrlQ);
    EXPECT_TRUE(
        logs.hasExact(AppLogLevel::information, LogChannel::general(), "ConnectionViewModel: Quitting application"));
    EXPECT_TRUE(runUntil([&] { return terminations == 1; }));
    EXPECT_EQ(coordinator->calls.back(), "stop done") << "the services stop before the end";
}

TEST_F(TrayControllerTest, TheFallbackWindowIsNeverShorterThanItsContent) {
    make();
    connection->updateNetworkInterfaces({{{"wlan0", NetworkInterfaceKind::wifi, "192.168.1.20"}}, {}, false});
    connection->updateNetworkAddress(SocketAddress{"192.168.1.20", 4567});
    processEvents();
    auto* window = tray->fallbackWindow();
    EXPECT_EQ(window->findChild<QPushButton*>("fallback-menu-button")->toolTip().toStdString(),
              localized("fallback_menu_tooltip"));
    window->resize(window->width(), 50);
    processEvents();
    auto* layout = window->layout();
    EXPECT_GE(window->height(), layout->hasHeightForWidth() ? layout->totalHeightForWidth(window->width())
                                                            : layout->totalMinimumSize().height());
    // Nothing of the content sits below the window's bottom edge, so nothing was squeezed over anything else.
    for (auto* child : window->findChildren<QWidget*>()) {
        if (!child->isVisible()) continue;
        const auto bottom = child->mapTo(window, QPoint(0, child->height())).y();
        EXPECT_LE(bottom, window->height()) << child->objectName().toStdString();
    }
}

TEST_F(TrayControllerTest, AnotherStartBringsTheFallbackWindowBack) {
    make();
    tray->fallbackWindow()->hide();
    tray->presentForAnotherStart();
    processEvents();
    EXPECT_TRUE(tray->fallbackWindow()->isVisible());
}

TEST_F(TrayControllerTest, ThePairingPopoverIsAFreshPopupEachTimeAndCloses) {
    make();
    connection->updateNetworkAddress(SocketAddress{"10.1.2.3", 4567});
    action("show_qr_code")->trigger();
    processEvents();
    QPointer<QWidget> first = tray->popover();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(first->windowFlags().testFlag(Qt::Popup));
    menuBar->showQRCodePopover();
    processEvents();
    EXPECT_TRUE(first.isNull()) << "the content is rebuilt";
    ASSERT_NE(tray->popover(), nullptr);
    menuBar->closeQRCodePopover();
    processEvents();
    EXPECT_EQ(tray->popover(), nullptr);
}

}  // namespace
}  // namespace vt::test

namespace vt::test {
namespace {

TEST(ConnectRequestAlertTest, ThePhonesNameIsPlainTextAndClosingTheAlertAnswersNo) {
    qtApp();
    auto menuBar = std::make_shared<MenuBarViewModel>();
    ConnectRequestAlert alert(menuBar);
    std::vector<bool> answers;
    alert.show("<b>Eve</b>", ConnectDialogAnswer([&](bool allowed) { answers.push_back(allowed); }));
    processEvents();
    QWidget* box = nullptr;
    for (auto* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == "connect-request-dialog" && widget->isVisible()) box = widget;
    ASSERT_NE(box, nullptr);
    auto* informative = box->findChild<QLabel*>("alert-message");
    ASSERT_NE(informative, nullptr);
    EXPECT_EQ(informative->textFormat(), Qt::PlainText);
    EXPECT_TRUE(informative->text().contains("<b>Eve</b>"));
    auto* no = box->findChild<QPushButton*>("no");
    ASSERT_NE(no, nullptr);
    EXPECT_TRUE(no->isDefault()) << "Return answers no";
    EXPECT_TRUE(no->text().startsWith(QString::fromStdString(localized("no"))));
    box->close();
    processEvents();
    EXPECT_EQ(answers, std::vector<bool>{false});
}

}  // namespace
}  // namespace vt::test
