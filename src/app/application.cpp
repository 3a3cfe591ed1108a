#include "app/application.h"

#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "app/app_windows.h"
#include "app/localizer.h"
#include "app/product.h"
#include "app/view_models/pairing_notice.h"
#include "app/view_models/window_type.h"
#include "app/views/connect_request_alert.h"
#include "app/views/tray_controller.h"
#include "app/views/window_manager.h"
#include "connection/connection_coordinator.h"
#include "connection/core_data_manager.h"
#include "connection/device_authorization_manager.h"
#include "connection/paired_device_store_lookup.h"
#include "core/async/queue_actor.h"
#include "core/desktop/single_instance.h"
#include "core/log.h"
#include "guide/model/guide_settings_links.h"
#include "guide/toolkit/qt_guide_clock.h"
#include "guide/views/guide_window_factory.h"
#include "platform/linux/bluez_peripheral_manager.h"
#include "platform/linux/linux_input_backend.h"
#include "platform/linux/linux_network_platform.h"
#include "platform/linux/linux_script_host.h"
#include "platform/linux/logind_sleep_monitor.h"
#include "platform/linux/quit_signals.h"
#include "platform/linux/xdg_desktop_launcher.h"
#include "presentation/clients/presentation_clients.h"
#include "presentation/keyboard_manager.h"
#include "presentation/presentation_manager.h"
#include "presentation/presenter_setup_service.h"
#include "transport/bluetooth/bluetooth_transport.h"
#include "transport/wifi/socket_transport.h"

namespace vt {

namespace {

// The primary screen's size in the desktop's coordinates; none without a screen.
// Read on the input injector's thread, so it is kept here and refreshed on the
// GUI thread whenever the screens change.
class PrimaryScreenSize {
public:
    static PrimaryScreenSize& shared() {
        static PrimaryScreenSize size;
        return size;
    }
    // GUI thread, once.
    void follow() {
        refresh();
        watch(QGuiApplication::primaryScreen());
        QObject::connect(qApp, &QGuiApplication::primaryScreenChanged, qApp, [this](QScreen* screen) {
            watch(screen);
            refresh();
        });
    }
    std::optional<ScreenSize> get() const {
        std::lock_guard lock(mutex_);
        return size_;
    }

private:
    void watch(QScreen* screen) {
        if (screen) QObject::connect(screen, &QScreen::geometryChanged, qApp, [this] { refresh(); });
    }
    void refresh() {
        const QScreen* screen = QGuiApplication::primaryScreen();
        std::optional<ScreenSize> size;
        if (screen)
            size =
                ScreenSize{static_cast<double>(screen->size().width()), static_cast<double>(screen->size().height())};
        std::lock_guard lock(mutex_);
        size_ = size;
    }

    mutable std::mutex mutex_;
    std::optional<ScreenSize> size_;
};

std::optional<ScreenSize> primaryScreenSize() { return PrimaryScreenSize::shared().get(); }

// Where the portal injector's calls run: a thread of its own, since they wait
// for D-Bus answers that would hold up whatever else shared their thread.
MainActor& portalInjectorActor() {
    static QueueActor actor("input");
    return actor;
}

std::string signalName(int number) {
    switch (number) {
        case SIGTERM: return "SIGTERM";
        case SIGINT: return "SIGINT";
        case SIGHUP: return "SIGHUP";
        default: return std::to_string(number);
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
    // The phones' data connections get a loop of their own, started with the first
    // of them: a command is then never read behind a slide image being written.
    connectionThread_ = std::make_shared<ConnectionThread>("connections");
    // XTest on X11; on Wayland the desktop's RemoteDesktop portal.
    auto input =
        platform::makeLinuxInput(platform::SessionEnvironment::fromProcess(),
                                 {product::kApplicationId, &defaults_, primaryScreenSize, std::nullopt, executor});
    permissions_ = input.permissions;
    PrimaryScreenSize::shared().follow();
    // XTest answers from the local X server at once: its calls run on the thread
    // that read the phone's command, which then reaches the display with no hand-off.
    MainActor& injectorActor = input.backend == platform::InputBackend::xtest
                                   ? static_cast<MainActor&>(*connectionThread_)
                                   : portalInjectorActor();
    KeyboardManager::configureShared(injectorActor, input.injector, defaults_);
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
    auto scriptEngine = std::make_shared<platform::LinuxScriptEngine>();
    auto workspace = std::make_shared<platform::LinuxWorkspace>();
    presentation.clients = std::make_shared<PresentationClients>(scriptEngine, workspace);
    presentation.permissions = permissions_;
    presentation.defaults = &defaults_;
    PresentationManager::configureShared(std::move(presentation));

    socketTransport_ = std::make_shared<SocketTransport>(executor, std::make_shared<LinuxNetworkPlatform>(executor),
                                                         makeLinuxNetworkInterfaceProvider(), SocketTransport::Timing{},
                                                         connectionThread_);
    // BlueZ on the system bus; without a bus, bluetoothd or an adapter the transport reports "not supported".
    bluetoothTransport_ = std::make_shared<BluetoothTransport>(executor, std::make_shared<platform::BluezPlatform>());

    auto launcher = std::make_shared<platform::XdgDesktopLauncher>(&mainActor());
    mainModel_ = std::make_shared<MainViewModel>(defaults_, keyboard_, launcher);
    // Each guide window gets a fresh model built from these.
    auto windowFactories = appWindowFactories(mainActor(), launcher);
    windowFactories[WindowType::guide] = [this] { return makeGuideWindow(*guideServices_); };
    windows_ = std::make_unique<WindowManager>(std::move(windowFactories));
    guideClock_ = std::make_shared<QtGuideClock>();
    guideServices_ = std::make_unique<GuideServices>();
    guideServices_->permissions = permissions_;
    guideServices_->setupService = std::make_shared<PresenterSetupService>(
        PresenterSetupService::Dependencies{scriptEngine, workspace, std::nullopt, AsyncClock::system()});
    guideServices_->settingsOpener = std::make_shared<GuideSettingsLinks>(permissions_, launcher);
    guideServices_->menuBar = menuBar_;
    guideServices_->mainModel = mainModel_;
    guideServices_->windows = windows_.get();
    guideServices_->defaults = &defaults_;
    guideServices_->main = &mainActor();
    guideServices_->executor = executor;
    guideServices_->clock = guideClock_;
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

    mainModel_->setSupportMail(makeSupportMail(mainActor(), defaults_, permissions_, launcher));
    entry_ = std::make_unique<AppEntry>(
        defaults_, permissions_, [this] { openGuide(); }, connection_);

    TrayController::Models models;
    models.menuBar = menuBar_;
    models.connection = connection_;
    models.main = mainModel_;
    models.windows = windows_.get();
    models.menuWillShow = [this] { entry_->openGuideIfNeeded(); };
    tray_ = std::make_unique<TrayController>(std::move(models), options.useTray);
    if (options.noDesktop) {
        pairingNotice_ = std::make_unique<PairingNotice>(connection_, [](const std::string& text) {
            std::fputs(text.c_str(), stdout);
            std::fflush(stdout);
        });
    }
    if (options.instance) {
        showForAnotherStart_ = std::make_shared<std::function<void()>>([this] { tray_->presentForAnotherStart(); });
        options.instance->listen(executor, [weak = std::weak_ptr(showForAnotherStart_)] {
            mainActor().post([weak] {
                if (auto show = weak.lock()) (*show)();
            });
        });
    }
    // Once the tray icon or the fallback window shows, not only when the menu first opens.
    entry_->openGuideIfNeeded();

    sleepMonitor_ = std::make_unique<platform::LogindSleepMonitor>(
        mainActor(), platform::LogindSleepMonitor::Callbacks{[this] { entry_->handleWillSleep(); },
                                                             [this] { entry_->handleDidWake(); }});
    quitSignals_ = std::make_unique<platform::QuitSignals>(executor, mainActor(), [this](int number) {
        LogChannel::general().log(AppLogLevel::information, "Main: Received " + signalName(number) + "; quitting");
        connection_->quitApplication();
    });
}

void Application::openGuide() {
    // Showing a new window closes an open popup: the menu whose showing opened
    // the guide comes back once the guide is up (the guide then exists, so the
    // menu's own guide check only raises it).
    const bool reshowMenu = menuBar_->isMenuBarPresented() && !WindowManager::findWindow(WindowType::guide);
    windows_->openWindow(WindowType::guide);
    if (reshowMenu) QTimer::singleShot(0, qApp, [menuBar = menuBar_] { menuBar->setMenuBarPresented(true); });
}

Application::~Application() {
    // Views first, then the services' threads, then the services themselves.
    quitSignals_.reset();
    sleepMonitor_.reset();
    showForAnotherStart_.reset();
    pairingNotice_.reset();
    tray_.reset();
    for (auto* widget : QApplication::topLevelWidgets()) delete widget;
    entry_.reset();
    guideServices_.reset();
    guideClock_.reset();
    mainModel_.reset();
    GuideWindowDelegate::shared().setTerminate(nullptr);
    runtime_->stop();
    connectionThread_->stop();
    connection_.reset();
    windows_.reset();
    socketTransport_.reset();
    bluetoothTransport_.reset();
    authorization_.reset();
    connectAlert_.reset();
    keyboard_.reset();
    permissions_.reset();
    // The process-wide presentation and keyboard managers keep strands of this
    // context until the process ends, so the stopped context stays until then:
    // kept where the leak checker sees it as held, not dropped.
    static auto* const stoppedRuntimes = new std::vector<std::unique_ptr<Runtime>>;
    stoppedRuntimes->push_back(std::move(runtime_));
    static auto* const stoppedConnectionThreads = new std::vector<std::shared_ptr<ConnectionThread>>;
    stoppedConnectionThreads->push_back(std::move(connectionThread_));
}

}  // namespace vt
