#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "app/view_models/app_entry.h"
#include "app/view_models/connection_view_model.h"
#include "app/view_models/main_view_model.h"
#include "app/view_models/menu_bar_view_model.h"
#include "app/views/qt_main_actor.h"
#include "core/async/runtime.h"
#include "core/user_defaults.h"

namespace vt {

class ConnectRequestAlert;
class GuideClock;
struct GuideServices;
class DeviceAuthorizationManager;
class KeyboardManager;
class PairingNotice;
class PermissionProvider;
class SingleInstance;
class ConnectionThread;
class SocketTransport;
class BluetoothTransport;
class TrayController;
class WindowManager;
namespace platform {
class LogindSleepMonitor;
class QuitSignals;
}  // namespace platform

// The composition root: builds the services in the order they depend on each
// other, the view models and the views, and takes them down in reverse. Made
// on the GUI thread after the QApplication, before its event loop runs.
class Application {
public:
    struct Options {
        // None: a tray icon when the desktop has a system tray, else the fallback window.
        std::optional<bool> useTray;
        // The instance lock this process holds: later starts ask through it to be shown.
        SingleInstance* instance = nullptr;
        // Nobody sees the screen (a private X server): the pairing link goes to the terminal.
        bool noDesktop = false;
    };

    Application(UserDefaults& defaults, Options options);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    const std::shared_ptr<ConnectionViewModel>& connection() const { return connection_; }

private:
    static QtMainActor& mainActor();
    void openGuide();

    UserDefaults& defaults_;
    std::unique_ptr<Runtime> runtime_;
    std::shared_ptr<ConnectionThread> connectionThread_;
    std::shared_ptr<PermissionProvider> permissions_;
    std::shared_ptr<KeyboardManager> keyboard_;
    std::shared_ptr<MenuBarViewModel> menuBar_;
    std::shared_ptr<ConnectRequestAlert> connectAlert_;
    std::shared_ptr<DeviceAuthorizationManager> authorization_;
    std::shared_ptr<SocketTransport> socketTransport_;
    std::shared_ptr<BluetoothTransport> bluetoothTransport_;
    std::unique_ptr<WindowManager> windows_;
    std::shared_ptr<ConnectionViewModel> connection_;
    std::shared_ptr<MainViewModel> mainModel_;
    std::unique_ptr<AppEntry> entry_;
    std::unique_ptr<TrayController> tray_;
    std::unique_ptr<PairingNotice> pairingNotice_;
    // What a later start's request runs on the main actor; gone with the views.
    std::shared_ptr<std::function<void()>> showForAnotherStart_;
    std::unique_ptr<platform::LogindSleepMonitor> sleepMonitor_;
    std::unique_ptr<platform::QuitSignals> quitSignals_;
    std::shared_ptr<GuideClock> guideClock_;
    std::unique_ptr<GuideServices> guideServices_;  // what each new guide window is built with
};

}  // namespace vt
