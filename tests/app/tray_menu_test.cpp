// The tray's menu wired to the real view models: rows follow the connection
// state, and a row's click reaches the main view model.
#include <gtest/gtest.h>

#include <QMenu>
#include <QMouseEvent>
#include <QWidgetAction>

#include "app/views/tray_controller.h"
#include "app_fixture.h"
#include "qt_app.h"
#include "null_desktop_launcher.h"
#include "support/log_capture.h"

namespace vt::test {
namespace {

TEST(TrayMenuTest, StatusRowsFollowTheConnectionStateAndTheirClickReachesTheMainViewModel) {
    qtApp();
    ConnectionModelFixture fixture;
    auto connection = ConnectionViewModel::create(fixture.dependencies());
    auto main = std::make_shared<MainViewModel>(fixture.defaults, nullptr, std::make_shared<NullDesktopLauncher>());
    TrayController::Models models;
    models.menuBar = fixture.menuBar;
    models.connection = connection;
    models.main = main;
    auto tray = std::make_unique<TrayController>(std::move(models), false);
    const auto row = [&](const char* name) -> QWidget* {
        for (auto* action : tray->menu()->actions())
            if (action->objectName() == QLatin1String(name))
                if (auto* widget = qobject_cast<QWidgetAction*>(action)) return widget->defaultWidget();
        return nullptr;
    };
    EXPECT_EQ(row("row:bluetooth_powered_off"), nullptr);

    connection->updateTransportState(TransportState::poweredOff(), TransportType::bluetooth);
    processEvents();
    auto* bluetooth = row("row:bluetooth_powered_off");
    ASSERT_NE(bluetooth, nullptr);

    LogCapture log;
    const QPointF at(4, 4);
    QMouseEvent release(QEvent::MouseButtonRelease, at, bluetooth->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(bluetooth, &release);
    // No Bluetooth settings tool is installed here: the model logs its failure line.
    EXPECT_TRUE(log.hasExact(AppLogLevel::error, LogChannel::general(),
                             "MainViewModel: Failed to create URL for bluetooth settings"))
        << log.dump();

    connection->updateTransportState(TransportState::available(), TransportType::bluetooth);
    processEvents();
    EXPECT_EQ(row("row:bluetooth_powered_off"), nullptr);
    tray.reset();
    processEvents();
}

}  // namespace
}  // namespace vt::test
