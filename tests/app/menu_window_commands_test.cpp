#include <gtest/gtest.h>

#include "app/view_models/main_view_model.h"
#include "null_desktop_launcher.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace vt::test {
namespace {

TEST(MenuWindowCommandsTest, PairedDevicesAndAboutLogTheirLineThenOpenTheirWindow) {
    LogCapture log;
    TempDir dir;
    UserDefaults defaults{dir / "settings.json"};
    MainViewModel model(defaults, nullptr, std::make_shared<NullDesktopLauncher>());
    std::vector<WindowType> opened;
    const auto open = [&](WindowType type) { opened.push_back(type); };
    model.showPairedDevices(open);
    model.showAbout(open);
    EXPECT_EQ(opened, (std::vector<WindowType>{WindowType::pairedDevices, WindowType::about}));
    EXPECT_TRUE(
        log.hasExact(AppLogLevel::information, LogChannel::general(), "MainViewModel: Showing paired devices window"));
    EXPECT_TRUE(log.hasExact(AppLogLevel::information, LogChannel::general(), "MainViewModel: Showing about panel"));
}

}  // namespace
}  // namespace vt::test
