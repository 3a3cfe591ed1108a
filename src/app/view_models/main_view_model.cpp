#include "app/view_models/main_view_model.h"

#include <string>

#include "app/product.h"
#include "core/log.h"
#include "core/setting_keys.h"

namespace vt {

void DownloadPageUpdater::checkForUpdates() { launcher_->openUrl(product::kDownloadPage); }

MainViewModel::MainViewModel(UserDefaults& defaults, std::shared_ptr<KeyboardManager> keyboard,
                             std::shared_ptr<DesktopLauncher> launcher, std::shared_ptr<AppUpdater> updater)
    : defaults_(defaults),
      keyboard_(std::move(keyboard)),
      launcher_(std::move(launcher)),
      updater_(updater ? std::move(updater) : std::make_shared<DownloadPageUpdater>(launcher_)),
      presenterAppType_(presenterAppTypeFromSetting(defaults.integerForKey(setting_keys::kSelectedProfile))) {}

void MainViewModel::setPresenterAppType(PresenterAppType type) {
    presenterAppType_ = type;
    const auto raw = static_cast<int>(type);
    LogChannel::presentation().log(AppLogLevel::information, "MainViewModel: Presenter app changed to " +
                                                                 std::to_string(raw) + "; updating keyboard events");
    defaults_.setInteger(setting_keys::kSelectedProfile, raw);
    if (keyboard_) keyboard_->updateKeyboardEvents(type);
    changed.emit();
}

void MainViewModel::showPairedDevices(const std::function<void(WindowType)>& openWindow) {
    LogChannel::general().log(AppLogLevel::information, "MainViewModel: Showing paired devices window");
    if (openWindow) openWindow(WindowType::pairedDevices);
}

void MainViewModel::showAbout(const std::function<void(WindowType)>& openWindow) {
    LogChannel::general().log(AppLogLevel::information, "MainViewModel: Showing about panel");
    if (openWindow) openWindow(WindowType::about);
}

void MainViewModel::openHelp() { launcher_->openUrl(product::kHelpPage); }

void MainViewModel::openAutomationSettings() {
    // Linux has no per-application automation permission, so no settings page shows one.
    LogChannel::general().log(AppLogLevel::error, "MainViewModel: Failed to create URL for automation settings");
}

void MainViewModel::openBluetoothSettings() {
    if (auto command = launcher_->bluetoothSettingsCommand()) {
        launcher_->launch(*command);
        return;
    }
    LogChannel::general().log(AppLogLevel::error, "MainViewModel: Failed to create URL for bluetooth settings");
}

void MainViewModel::openBluetoothPermissionSettings() {
    // Bluetooth access is not granted per application on Linux; the adapter's settings are the nearest place.
    if (auto command = launcher_->bluetoothSettingsCommand()) {
        launcher_->launch(*command);
        return;
    }
    LogChannel::general().log(AppLogLevel::error,
                              "MainViewModel: Failed to create URL for bluetooth permission settings");
}

void MainViewModel::checkForUpdates() {
    LogChannel::general().log(AppLogLevel::information, "MainViewModel: Checking for updates");
    updater_->checkForUpdates();
}

void MainViewModel::createSupportMail() {
    if (supportMail_) supportMail_->createSupportMail();
}

}  // namespace vt
