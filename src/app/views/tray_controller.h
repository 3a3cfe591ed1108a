#pragma once

#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include "app/view_models/connection_view_model.h"
#include "app/view_models/main_view_model.h"
#include "app/view_models/menu_bar_view_model.h"

class QMenu;
class QSystemTrayIcon;
class QPushButton;

namespace vt {

class MainMenu;
class WindowManager;

// The application's item on the desktop: a tray icon whose click pops up our
// own menu, or, when the desktop has no system tray, a small window offering
// the same menu and the pairing content. Presents the menu-bar view model's
// menu and pairing popover. Main actor only.
class TrayController final : public MenuBarPresenter {
public:
    struct Models {
        std::shared_ptr<MenuBarViewModel> menuBar;
        std::shared_ptr<ConnectionViewModel> connection;
        std::shared_ptr<MainViewModel> main;
        WindowManager* windows = nullptr;
        // Runs each time the menu is shown (the guide check).
        std::function<void()> menuWillShow;
        // The menu's support-mail command; none leaves it without effect.
    };

    // `useTray`: none asks the desktop whether a system tray exists.
    explicit TrayController(Models models, std::optional<bool> useTray = std::nullopt);
    ~TrayController() override;

    bool usesTray() const { return tray_ != nullptr; }
    QMenu* menu() const { return menu_; }
    QWidget* fallbackWindow() const { return fallback_; }
    QWidget* popover() const { return popover_; }

    // MenuBarPresenter
    void setMenuPresented(bool presented) override;
    void showPopover(const ScreenRect& anchor) override;
    void closePopover() override;

    // Where the menu and popover are placed against.
    ScreenRect anchorRect() const;

    // Another start of the application handed over to this one: the menu pops
    // up at the tray icon, or the fallback window comes to the front.
    void presentForAnotherStart();

private:
    void buildMenu();
    void refreshMenu();
    void openWindow(WindowType type);
    void refreshIcon();
    void popUpMenuAt(const QPoint& position);

    Models models_;
    QMenu* menu_ = nullptr;
    MainMenu* mainMenu_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    QWidget* fallback_ = nullptr;
    QPushButton* fallbackMenuButton_ = nullptr;
    QPointer<QWidget> popover_;
    std::optional<QPoint> lastMenuClick_;
    ChangeSignal::Token menuBarToken_ = 0;
    ChangeSignal::Token connectionToken_ = 0;
    ChangeSignal::Token mainToken_ = 0;
};

}  // namespace vt
