#include "app/application.h"

#include <QApplication>
#include <csignal>
#include <cstring>

#include "app/localizer.h"
#include "app/view_models/window_type.h"
#include "app/views/app_windows.h"
#include "app/views/connect_request_alert.h"
#include "app/views/quit_signals.h"
#include "app/views/sleep_monitor.h"
#include "app/views/tray_controller.h"
#include "app/views/window_manager.h"
#include "connection/connection_coordinator.h"
#include "connection/core_data_manager.h"
#include "connection/paired_device_store_lookup.h"
#include "connection/device_authorization_manager.h"
#include "core/log.h"
#include "platform/linux/bluez_peripheral_manager.h"
#include "platform/linux/linux_network_platform.h"
#include "platform/linux/linux_permission_provider.h"
#include "platform/linux/linux_script_host.h"
#include "platform/linux/xdg_desktop_launcher.h"
#include "platform/linux/xtest_input_injector.h"
#include "presentation/clients/presentation_clients.h"
#include "presentation/keyboard_manager.h"
#include "presentation/presentation_manager.h"
#include "transport/bluetooth/bluetooth_transport.h"
#include "transport/wifi/socket_transport.h"

namespace vt {

namespace {

// Stands in for XTest when the display lacks it: keys and clicks go nowhere.
class NoInputInjector final : public InputInjector {
public:
    std::optional<KeyCode> keyCodeInCurrentLayout(LayoutKey) override { return std::nullopt; }
    std::optional<KeyCode> keyCodeForVirtualKey(std::uint16_t) override { return std::nullopt; }
    std::optional<KeyEvent> createKeyEvent(KeyCode, bool) override { return std::nullopt; }
    void postKeyEvent(const KeyEvent&) override {}
    void postMouseEvent(const MouseEvent&) override {}
    PointerPosition pointerLocation() override { return {}; }
    std::optional<ScreenSize> mainScreenSize() override { return std::nullopt; }
};

std::string signalName(int number) {
    switch (number) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        case SIGHUP:
            return "SIGHUP";
        default:
            return std::to_string(number);
    }
}

}  // namespace

QtMainActor& Application::mainActor() {
    // Process-wide, like the shared managers that hold on to it.
    static QtMainActor actor;
    return actor;
}

Application::Application(UserDefaults& defaults, Options options) : defaults_(defaults) {
    // One thread serves every actor: their work is short and never blocks, and
    // an idle application should not keep threads that only wait.
    runtime_ = std::make_unique<Runtime>(1);
    const auto executor = runtime_->executor();
    permissions_ = std::make_shared<platform::LinuxPermissionProvider>();

    std::shared_ptr<InputInjector> injector = platform::XTestInputInjector::open({}, {.executor = executor});
    if (!injector) injector = std::make_shared<NoInputInjector>();
    KeyboardManager::configureShared(mainActor(), injector, defaults_);
    keyboard_ = KeyboardManager::shared();

    menuBar_ = MenuBarViewModel::shared();
    connectAlert_ = std::make_shared<ConnectRequestAlert>(menuBar_);
    DeviceAuthorizationManager::Options authOptions;
    authOptions.localize = [](std::string_view key) { return localized(key); };
    authorization_ = DeviceAuthorizationManager::create(
        mainActor(), std::make_shared<PairedDeviceStoreLookup>(CoreDataManager::shared().persistentStoreContainer()),
        connectAlert_, defaults_, std::move(authOptions));

    PresentationManager::Dependencies presentation;
    presentation.executor = executor;
    presentation.main = &mainActor();
    presentation.keyboardManager = keyboard_;
    presentation.deviceAuthorization = authorization_;
    presentation.clients = std::make_shared<PresentationClients>(std::make_shared<platform::LinuxScriptEngine>(),
                                                                 std::make_shared<platform::LinuxWorkspace>());
    presentation.permissions = permissions_;
    presentation.defaults = &defaults_;
    PresentationManager::configureShared(std::move(presentation));

    socketTransport_ = std::make_shared<SocketTransport>(
        executor, std::make_shared<LinuxNetworkPlatform>(executor), makeLinuxNetworkInterfaceProvider());
    // BlueZ on the system bus; without a bus, bluetoothd or an adapter the transport reports "not supported".
    bluetoothTransport_ = std::make_shared<BluetoothTransport>(executor, std::make_shared<platform::BluezPlatform>());

    auto launcher = std::make_shared<platform::XdgDesktopLauncher>();
    windows_ = std::make_unique<WindowManager>(appWindowFactories(mainActor(), launcher));
    auto& guideDelegate = GuideWindowDelegate::shared();
    guideDelegate.setDefaults(&defaults_);

    ConnectionViewModel::Dependencies connection;
    connection.executor = executor;
    connection.main = &mainActor();
    connection.defaults = &defaults_;
    connection.menuBar = menuBar_;
    connection.makeCoordinator = [this, executor]() -> std::shared_ptr<ConnectionCoordinating> {
        ConnectionCoordinator::Dependencies deps;
        deps.executor = executor;
        deps.main = &mainActor();
        deps.socketTransport = socketTransport_;
        deps.bluetoothTransport = bluetoothTransport_;
        deps.deviceAuthorization = authorization_;
        deps.presentationManager = PresentationManager::shared();
        deps.keyboardManager = keyboard_;
        deps.qrCodePopoverCloser = menuBar_;
        deps.defaults = &defaults_;
        deps.permissions = permissions_;
        return std::make_shared<CoordinatorAdapter<ConnectionCoordinator>>(
            ConnectionCoordinator::create(std::move(deps)));
    };
    // Leaves the event loop directly: quit() would first ask every window to
    // close, and the fallback window answers a close by quitting.
    connection.terminate = [] { QCoreApplication::exit(0); };
    connection_ = ConnectionViewModel::create(std::move(connection));
    guideDelegate.setTerminate([weak = std::weak_ptr(connection_)] {
        if (auto model = weak.lock()) model->quitApplication();
    });

    mainModel_ = std::make_shared<MainViewModel>(defaults_, keyboard_, launcher);
    mainModel_->setSupportMail(makeSupportMail(mainActor(), defaults_, permissions_, launcher));
    entry_ = std::make_unique<AppEntry>(defaults_, permissions_,
                                        [this] { windows_->openWindow(WindowType::guide); }, connection_);

    TrayController::Models models;
    models.menuBar = menuBar_;
    models.connection = connection_;
    models.main = mainModel_;
    models.windows = windows_.get();
    models.menuWillShow = [this] { entry_->openGuideIfNeeded(); };
    tray_ = std::make_unique<TrayController>(std::move(models), options.useTray);

    sleepMonitor_ = std::make_unique<SleepMonitor>([this] { entry_->handleWillSleep(); },
                                                   [this] { entry_->handleDidWake(); });
    quitSignals_ = std::make_unique<QuitSignals>([this](int number) {
        LogChannel::general().log(AppLogLevel::information, "Main: Received " + signalName(number) + "; quitting");
        connection_->quitApplication();
    });
}

Application::~Application() {
    // Views first, then the services' threads, then the services themselves.
    quitSignals_.reset();
    sleepMonitor_.reset();
    tray_.reset();
    for (auto* widget : QApplication::topLevelWidgets()) delete widget;
    entry_.reset();
    mainModel_.reset();
    GuideWindowDelegate::shared().setTerminate(nullptr);
    runtime_->stop();
    connection_.reset();
    windows_.reset();
    socketTransport_.reset();
    bluetoothTransport_.reset();
    authorization_.reset();
    connectAlert_.reset();
    keyboard_.reset();
    permissions_.reset();
    // The process-wide presentation and keyboard managers keep strands of this
    // context until the process ends, so the stopped context stays until then.
    static_cast<void>(runtime_.release());
}

}  // namespace vt
