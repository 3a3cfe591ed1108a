#pragma once

#include <functional>
#include <memory>

#include "app/view_models/change_signal.h"
#include "app/view_models/support_mail.h"
#include "app/view_models/window_type.h"
#include "core/desktop/desktop_launcher.h"
#include "core/types.h"
#include "core/user_defaults.h"
#include "presentation/keyboard_manager.h"

namespace vt {

// What a check for updates asks of the update mechanism.
class AppUpdater {
public:
    virtual ~AppUpdater() = default;
    virtual void checkForUpdates() = 0;
};

// Debian has no update framework for this application: a check opens the
// product's download page.
class DownloadPageUpdater final : public AppUpdater {
public:
    explicit DownloadPageUpdater(std::shared_ptr<DesktopLauncher> launcher) : launcher_(std::move(launcher)) {}
    void checkForUpdates() override;

private:
    std::shared_ptr<DesktopLauncher> launcher_;
};

// The menu's model for everything but the connection state: the presenter
// choice, the help and settings links and the update check. Main actor only.
class MainViewModel {
public:
    // `keyboard` may be none (no X display): the choice is then only stored.
    MainViewModel(UserDefaults& defaults, std::shared_ptr<KeyboardManager> keyboard,
                  std::shared_ptr<DesktopLauncher> launcher, std::shared_ptr<AppUpdater> updater = nullptr);

    ChangeSignal changed;

    PresenterAppType presenterAppType() const { return presenterAppType_; }
    // Every write stores the choice and rebuilds the key presses, also an unchanged one.
    void setPresenterAppType(PresenterAppType type);

    // The menu's paired-devices and about commands: log, then open the window through `openWindow`.
    void showPairedDevices(const std::function<void(WindowType)>& openWindow);
    void showAbout(const std::function<void(WindowType)>& openWindow);

    void openHelp();
    void openAutomationSettings();
    void openBluetoothSettings();
    void openBluetoothPermissionSettings();
    void checkForUpdates();

    // The "contact support" command; returns at once, the mail follows.
    void setSupportMail(std::shared_ptr<SupportMail> mail) { supportMail_ = std::move(mail); }
    void createSupportMail();

private:
    UserDefaults& defaults_;
    std::shared_ptr<KeyboardManager> keyboard_;
    std::shared_ptr<DesktopLauncher> launcher_;
    std::shared_ptr<AppUpdater> updater_;
    PresenterAppType presenterAppType_;
    std::shared_ptr<SupportMail> supportMail_;
};

}  // namespace vt
