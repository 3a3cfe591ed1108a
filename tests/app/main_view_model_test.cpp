/*
 * Exercises the model behind the main window's commands with settings in a temporary folder and a
 * launcher that records instead of opening anything. A stored presenter choice is read when the
 * model is built; choosing one later logs it, stores it and rebuilds the keyboard strokes.
 * Commands that open a page or a desktop tool are checked through the launcher's records and the
 * captured log.
 */
#include "app/view_models/main_view_model.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "app/product.h"
#include "app/view_models/app_entry.h"
#include "core/setting_keys.h"
#include "recording_launcher.h"
#include "support/fake_input_injector.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace vt::test {
namespace {

class MainViewModelTest : public ::testing::Test {
protected:
    // The defaults are registered before any model exists, so a model built on an empty settings
    // file already finds them.
    MainViewModelTest() { registerApplicationDefaults(defaults); }
    // Without a keyboard manager the model still has to work; only the test that compares strokes
    // passes one in.
    std::unique_ptr<MainViewModel> make(std::shared_ptr<KeyboardManager> keyboard = nullptr) {
        return std::make_unique<MainViewModel>(defaults, std::move(keyboard), launcher);
    }

    TempDir dir;
    // Declared after dir because its path is built from it, and therefore also destroyed before
    // the folder.
    UserDefaults defaults{dir / "settings.json"};
    std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
};

struct ProfileCase {
    long long stored;
    PresenterAppType expected;
};

class StoredProfileTest : public MainViewModelTest, public ::testing::WithParamInterface<ProfileCase> {};

TEST_P(StoredProfileTest, TheStoredChoiceIsReadAndNothingIsWrittenBack) {
    defaults.setInteger(setting_keys::kSelectedProfile, GetParam().stored);
    // The file time is taken after the test's own write, so a later difference could only come
    // from building or reading the model.
    const auto before = std::filesystem::last_write_time(defaults.file());
    LogCapture logs;
    auto model = make();
    EXPECT_EQ(model->presenterAppType(), GetParam().expected);
    EXPECT_TRUE(logs.entries().empty());
    EXPECT_EQ(std::filesystem::last_write_time(defaults.file()), before);
}

// The values 0, 1 and 2 name a presenter. Anything else, here 7 and -1, reads as PowerPoint, and
// the odd value is left in the file without a log line.
INSTANTIATE_TEST_SUITE_P(Profiles, StoredProfileTest,
                         ::testing::Values(ProfileCase{1, PresenterAppType::keynote},
                                           ProfileCase{2, PresenterAppType::googleSlides},
                                           ProfileCase{0, PresenterAppType::powerPoint},
                                           ProfileCase{7, PresenterAppType::powerPoint},
                                           ProfileCase{-1, PresenterAppType::powerPoint}));

TEST_F(MainViewModelTest, ChoosingAPresenterLogsStoresAndRebuildsTheKeysEveryTime) {
    asio::io_context context;
    IoContextMainActor main(context);
    auto injector = std::make_shared<FakeInputInjector>();
    auto keyboard = KeyboardManager::create(main, injector, defaults);
    // Nothing has been chosen yet, so these are the strokes for the default presenter, kept to
    // show later that they were replaced.
    const auto powerPointStart = keyboard->startPresentation();
    auto model = make(keyboard);
    LogCapture logs;

    model->setPresenterAppType(PresenterAppType::keynote);
    // Choosing the same presenter again is not skipped: the count of two below expects the full
    // work on each call.
    model->setPresenterAppType(PresenterAppType::keynote);
    EXPECT_EQ(logs.countExact(AppLogLevel::information, LogChannel::presentation(),
                              "MainViewModel: Presenter app changed to 1; updating keyboard events"),
              2);
    // A second UserDefaults on the same file shows that the choice has reached the disk and not
    // just the first object's memory.
    EXPECT_EQ(UserDefaults(defaults.file()).integerForKey(setting_keys::kSelectedProfile), 1);

    // A manager built fresh for the stored choice prepares the same strokes.
    auto keynoteKeyboard = KeyboardManager::create(main, injector, defaults);
    // The io_context is never run here, so the strokes must already be rebuilt when the setter
    // returns.
    EXPECT_EQ(keyboard->startPresentation(), keynoteKeyboard->startPresentation());
    EXPECT_NE(keyboard->startPresentation(), powerPointStart);
}

TEST_F(MainViewModelTest, HelpAndUpdatesOpenTheProductsPages) {
    LogCapture logs;
    auto model = make();
    model->openHelp();
    model->checkForUpdates();
    model->checkForUpdates();
    EXPECT_EQ(launcher->urls,
              (std::vector<std::string>{product::kHelpPage, product::kDownloadPage, product::kDownloadPage}));
    EXPECT_EQ(logs.countExact(AppLogLevel::information, LogChannel::general(), "MainViewModel: Checking for updates"),
              2);
}

TEST_F(MainViewModelTest, BluetoothSettingsOpenTheDesktopsToolOrLogTheirFailureLine) {
    LogCapture logs;
    auto model = make();
    // The launcher has no Bluetooth tool yet, so each request must log its own error and launch
    // nothing.
    model->openBluetoothSettings();
    model->openBluetoothPermissionSettings();
    model->openAutomationSettings();
    EXPECT_TRUE(logs.hasExact(AppLogLevel::error, LogChannel::general(),
                              "MainViewModel: Failed to create URL for bluetooth settings"));
    EXPECT_TRUE(logs.hasExact(AppLogLevel::error, LogChannel::general(),
                              "MainViewModel: Failed to create URL for bluetooth permission settings"));
    EXPECT_TRUE(logs.hasExact(AppLogLevel::error, LogChannel::general(),
                              "MainViewModel: Failed to create URL for automation settings"));
    EXPECT_TRUE(launcher->launches.empty());

    // The earlier errors are cleared so that the empty log at the end speaks only for the calls
    // with a tool present.
    logs.clear();
    launcher->bluetoothSettings = std::vector<std::string>{"blueman-manager"};
    model->openBluetoothSettings();
    model->openBluetoothPermissionSettings();
    EXPECT_EQ(launcher->launches.size(), 2u);
    EXPECT_TRUE(logs.entries().empty()) << logs.dump();
}

}  // namespace
}  // namespace vt::test
