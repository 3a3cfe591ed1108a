#include "app/app_windows.h"

#include "app/product.h"
#include "app/views/about_window.h"
#include "app/views/alert_dialogs.h"
#include "app/views/paired_devices_window.h"
#include "app/views/support_notice.h"
#include "connection/core_data_manager.h"
#include "platform/linux/dbus_file_revealer.h"
#include "platform/linux/x11_keyboard_layouts.h"
#include "platform/linux/xdg_desktop_launcher.h"
#include "platform/linux/xdg_email_composer.h"

namespace vt {

std::map<WindowType, WindowManager::Factory> appWindowFactories(MainActor& main,
                                                                std::shared_ptr<DesktopLauncher> launcher) {
    std::map<WindowType, WindowManager::Factory> factories;
    factories[WindowType::pairedDevices] = [&main]() -> QWidget* {
        // Each new window gets a model of its own with a first fetch.
        auto model = PairedDevicesViewModel::create(CoreDataManager::shared().persistentStoreContainer(), main,
                                                    std::make_shared<QtAlertPresenter>());
        return new PairedDevicesView(std::move(model));
    };
    factories[WindowType::about] = [launcher]() -> QWidget* { return new AboutView(launcher); };
    return factories;
}

std::shared_ptr<SupportMail> makeSupportMail(MainActor& main, UserDefaults& defaults,
                                             std::shared_ptr<PermissionProvider> permissions,
                                             std::shared_ptr<DesktopLauncher> launcher) {
    SupportMail::Dependencies deps;
    deps.main = &main;
    deps.defaults = &defaults;
    deps.permissions = std::move(permissions);
    deps.keyboardLayouts = [] { return platform::x11KeyboardLayouts(); };
    deps.composer = std::make_shared<platform::XdgEmailComposer>(
        [launcher](const std::vector<std::string>& arguments, LaunchDone done) {
            launcher->launch(arguments, std::move(done));
        },
        &platform::XdgDesktopLauncher::isProgramInPath);
    deps.revealer = std::make_shared<platform::DbusFileRevealer>(main, launcher);
    deps.launcher = launcher;
    deps.supportAddress = product::kSupportAddress;
    deps.showNothingOpened = [launcher](const std::string& address,
                                        const std::optional<std::filesystem::path>& bundle) {
        showSupportNotice(address, bundle, launcher);
    };
    return SupportMail::create(std::move(deps));
}

}  // namespace vt
