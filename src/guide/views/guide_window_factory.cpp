#include "guide/views/guide_window_factory.h"

#include <QSystemTrayIcon>

#include "guide/toolkit/guide_environment.h"
#include "guide/views/guide_view.h"

namespace vt {

namespace {

// Both act on whatever guide window exists when they are called; the window
// manager logs a warning when there is none.
class SystemGuideWindowActivator final : public GuideWindowActivating {
public:
    explicit SystemGuideWindowActivator(WindowManager* windows) : windows_(windows) {}
    void activateGuideWindow() override { windows_->bringWindowToFront(WindowType::guide); }

private:
    WindowManager* windows_;
};

class SystemGuideWindowCloser final : public GuideWindowClosing {
public:
    explicit SystemGuideWindowCloser(WindowManager* windows) : windows_(windows) {}
    // The window manager marks the close as the application's own before it
    // closes, so the close does not quit.
    void closeGuideWindow() override { windows_->closeWindow(WindowType::guide); }

private:
    WindowManager* windows_;
};

}  // namespace

GuideViewModel::Dependencies guideDependencies(const GuideServices& services) {
    GuideViewModel::Dependencies deps;
    deps.permissions = services.permissions;
    deps.setupService = services.setupService;
    if (services.windows) {
        deps.windowActivator = std::make_shared<SystemGuideWindowActivator>(services.windows);
        deps.windowCloser = std::make_shared<SystemGuideWindowCloser>(services.windows);
    }
    // The model writes the menu's debug line itself.
    if (auto menuBar = services.menuBar) deps.showMenuBar = [menuBar] { menuBar->setMenuBarPresented(true); };
    deps.settingsOpener = services.settingsOpener;
    if (auto mainModel = services.mainModel) {
        deps.choosePresenter = [mainModel](PresenterAppType app) { mainModel->setPresenterAppType(app); };
    }
    deps.defaults = services.defaults;
    deps.main = services.main;
    deps.executor = services.executor;
    deps.clock = services.clock;
    return deps;
}

QWidget* makeGuideWindow(const GuideServices& services) {
    // The same question the tray controller asks when it chooses between icon and fallback window.
    auto* view =
        new GuideView(GuideViewModel::create(guideDependencies(services)),
                      {.clock = services.clock.get(), .trayAvailable = QSystemTrayIcon::isSystemTrayAvailable()});
    // Reduce motion follows the desktop's setting while the window lives.
    auto* environment = new GuideEnvironment(view);
    view->setReduceMotion(environment->reduceMotion());
    QObject::connect(environment, &GuideEnvironment::changed, view,
                     [view, environment] { view->setReduceMotion(environment->reduceMotion()); });
    return view;
}

}  // namespace vt
