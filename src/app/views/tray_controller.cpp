#include "app/views/tray_controller.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include "app/localizer.h"
#include "app/view_models/menu_model.h"
#include "app/product.h"
#include "app/views/main_menu.h"
#include "app/views/menu_bar_icon.h"
#include "app/views/pairing_popover.h"
#include "app/views/window_manager.h"
#include "core/log.h"

namespace vt {

namespace {

QString text(const char* key) { return QString::fromStdString(localized(key)); }

ScreenRect toScreenRect(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

QRect primaryScreenGeometry() {
    auto* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect(0, 0, 1024, 768);
}

// The menu-bar item's button as the popover's anchor.
class TrayButton final : public StatusBarButton {
public:
    explicit TrayButton(const TrayController* controller) : controller_(controller) {}
    ScreenRect anchorRect() const override { return controller_->anchorRect(); }

private:
    const TrayController* controller_;
};

// Turns the fallback window's close into a quit, and keeps its minimum height
// at what its content needs at its width (the pairing content's texts wrap, so
// the plain minimum size would let the picker slide over the code).
class FallbackWatcher final : public QObject {
public:
    FallbackWatcher(std::function<void()> onClose, QWidget* parent) : QObject(parent), onClose_(std::move(onClose)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* window = static_cast<QWidget*>(parent());
        if (watched != window) return false;
        switch (event->type()) {
            case QEvent::Close:
                event->ignore();
                onClose_();
                return true;
            case QEvent::LayoutRequest:
            case QEvent::Resize:
            case QEvent::Show: fitHeight(window); return false;
            default: return false;
        }
    }

    static void fitHeight(QWidget* window) {
        auto* layout = window->layout();
        if (!layout) return;
        layout->activate();
        const int needed = layout->hasHeightForWidth() ? layout->totalHeightForWidth(window->width())
                                                       : layout->totalMinimumSize().height();
        if (needed > 0 && window->minimumHeight() != needed) window->setMinimumHeight(needed);
    }

private:
    std::function<void()> onClose_;
};

// The menu's Quit shortcut wherever the application has the keyboard: in the
// popped-up menu and in any of its windows. A menu of a tray icon belongs to no
// window, so the action's own shortcut would never fire there.
class QuitShortcut final : public QObject {
public:
    QuitShortcut(QKeySequence sequence, std::function<void()> quit, QObject* parent)
        : QObject(parent), sequence_(std::move(sequence)), quit_(std::move(quit)) {
        qApp->installEventFilter(this);
    }
    ~QuitShortcut() override {
        if (qApp) qApp->removeEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->isAutoRepeat() || QKeySequence(key->keyCombination()) != sequence_) return false;
        quit_();
        return true;
    }

private:
    QKeySequence sequence_;
    std::function<void()> quit_;
};

}  // namespace

TrayController::TrayController(Models models, std::optional<bool> useTray) : models_(std::move(models)) {
    buildMenu();
    const bool trayAvailable = useTray.value_or(QSystemTrayIcon::isSystemTrayAvailable());
    if (trayAvailable) {
        tray_ = new QSystemTrayIcon;
        tray_->setToolTip(QString::fromLatin1(product::kDisplayName));
        // Our own menu on any click: setContextMenu() would hand it to the tray
        // host, which loses fonts, tooltips and live updates.
        QObject::connect(tray_, &QSystemTrayIcon::activated, menu_, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context ||
                reason == QSystemTrayIcon::DoubleClick) {
                lastMenuClick_ = QCursor::pos();
                popUpMenuAt(*lastMenuClick_);
            }
        });
    } else {
        fallback_ = new QWidget;
        fallback_->setObjectName("fallback-window");
        fallback_->setWindowTitle(QString::fromLatin1(product::kDisplayName));
        auto* layout = new QVBoxLayout(fallback_);
        auto* header = new QHBoxLayout;
        auto* icon = new QLabel(fallback_);
        icon->setObjectName("fallback-icon");
        header->addWidget(icon);
        auto* name = new QLabel(QString::fromLatin1(product::kDisplayName), fallback_);
        header->addWidget(name, 1);
        fallbackMenuButton_ = new QPushButton(QStringLiteral("☰"), fallback_);
        fallbackMenuButton_->setObjectName("fallback-menu-button");
        fallbackMenuButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // A square-ish button for one symbol, not a text button's minimum width.
        fallbackMenuButton_->setFixedWidth(fallbackMenuButton_->sizeHint().height() * 3 / 2);
        fallbackMenuButton_->setToolTip(text("fallback_menu_tooltip"));
        QObject::connect(fallbackMenuButton_, &QPushButton::clicked, menu_, [this] {
            lastMenuClick_ = fallbackMenuButton_->mapToGlobal(QPoint(0, fallbackMenuButton_->height()));
            popUpMenuAt(*lastMenuClick_);
        });
        header->addWidget(fallbackMenuButton_);
        layout->addLayout(header);
        layout->addWidget(new PairingPopoverContent(models_.connection, nullptr, fallback_));
        // Without a tray this window is the only way back to the menu: closing it
        // quits, through the same stop of the services as the menu's Quit.
        fallback_->installEventFilter(
            new FallbackWatcher([this] { models_.connection->quitApplication(); }, fallback_));
        fallback_->show();
        FallbackWatcher::fitHeight(fallback_);
        LogChannel::general().log(AppLogLevel::information,
                                  "TrayController: No system tray available; showing the fallback window");
    }
    new QuitShortcut(
        QKeySequence(QString::fromLatin1(kQuitShortcut)), [this] { models_.connection->quitApplication(); }, menu_);
    QObject::connect(menu_, &QMenu::aboutToShow, menu_, [this] {
        if (!models_.menuBar->isMenuBarPresented()) models_.menuBar->menuBarPresentedChanged(true);
        if (models_.menuWillShow) models_.menuWillShow();
    });
    QObject::connect(menu_, &QMenu::aboutToHide, menu_, [this] {
        if (models_.menuBar->isMenuBarPresented()) models_.menuBar->menuBarPresentedChanged(false);
    });

    models_.menuBar->setPresenter(this);
    menuBarToken_ = models_.menuBar->changed.connect([this] { refreshIcon(); });
    connectionToken_ = models_.connection->changed.connect([this] { refreshMenu(); });
    if (models_.main) mainToken_ = models_.main->changed.connect([this] { refreshMenu(); });
    refreshIcon();
    refreshMenu();
    if (tray_) {
        tray_->show();
        LogChannel::general().log(AppLogLevel::information, "TrayController: Showing the tray icon");
    }
    models_.menuBar->updateStatusBarButton(std::make_shared<TrayButton>(this));
}

TrayController::~TrayController() {
    models_.menuBar->setPresenter(nullptr);
    models_.menuBar->changed.disconnect(menuBarToken_);
    models_.connection->changed.disconnect(connectionToken_);
    if (models_.main) models_.main->changed.disconnect(mainToken_);
    delete popover_.data();
    delete tray_;
    delete fallback_;
    delete menu_;
}

void TrayController::buildMenu() {
    menu_ = new QMenu;
    MenuHandlers handlers;
    handlers.showQRCode = [this] { models_.menuBar->showQRCodePopover(); };
    handlers.setAllowNewRequests = [this](bool allow) { models_.connection->setAllowNewRequests(allow); };
    handlers.managePairedDevices = [this] {
        if (models_.main) models_.main->showPairedDevices([this](WindowType type) { openWindow(type); });
    };
    handlers.choosePresenter = [this](PresenterAppType type) {
        if (models_.main) models_.main->setPresenterAppType(type);
    };
    handlers.help = [this] {
        if (models_.main) models_.main->openHelp();
    };
    handlers.contactSupport = [this] {
        if (models_.main) models_.main->createSupportMail();
    };
    handlers.about = [this] {
        if (models_.main) models_.main->showAbout([this](WindowType type) { openWindow(type); });
    };
    handlers.checkForUpdates = [this] {
        if (models_.main) models_.main->checkForUpdates();
    };
    handlers.quit = [this] { models_.connection->quitApplication(); };
    handlers.statusRow = [this](StatusRowAction action) {
        if (!models_.main) return;
        switch (action) {
            case StatusRowAction::none: break;
            case StatusRowAction::openAutomationSettings: models_.main->openAutomationSettings(); break;
            case StatusRowAction::openBluetoothSettings: models_.main->openBluetoothSettings(); break;
            case StatusRowAction::openBluetoothPermissionSettings:
                models_.main->openBluetoothPermissionSettings();
                break;
        }
    };
    mainMenu_ = new MainMenu(
        menu_,
        [this] {
            MenuState state;
            if (models_.main) state.presenterAppType = models_.main->presenterAppType();
            state.presenterFetchState = models_.connection->presenterFetchState();
            state.transportStates = models_.connection->transportStates();
            state.allowNewRequests = models_.connection->allowNewRequests();
            return state;
        },
        std::move(handlers));
}

void TrayController::openWindow(WindowType type) {
    if (models_.windows) models_.windows->openWindow(type);
}

void TrayController::refreshMenu() { mainMenu_->refresh(); }

void TrayController::refreshIcon() {
    const auto icon = menuBarIcon(models_.menuBar->iconType());
    if (tray_) tray_->setIcon(icon);
    if (fallback_) {
        fallback_->setWindowIcon(icon);
        if (auto* label = fallback_->findChild<QLabel*>("fallback-icon")) label->setPixmap(icon.pixmap(QSize(24, 18)));
    }
}

ScreenRect TrayController::anchorRect() const {
    std::optional<ScreenRect> trayGeometry;
    if (tray_) trayGeometry = toScreenRect(tray_->geometry());
    if (fallbackMenuButton_ && fallback_->isVisible())
        trayGeometry = toScreenRect(QRect(fallbackMenuButton_->mapToGlobal(QPoint(0, 0)), fallbackMenuButton_->size()));
    std::optional<ScreenPoint> click;
    if (lastMenuClick_) click = ScreenPoint{lastMenuClick_->x(), lastMenuClick_->y()};
    return popoverAnchorRect(trayGeometry, click, toScreenRect(primaryScreenGeometry()));
}

void TrayController::presentForAnotherStart() {
    if (fallback_) {
        fallback_->showNormal();
        fallback_->raise();
        fallback_->activateWindow();
        return;
    }
    models_.menuBar->showMenuBar();
}

void TrayController::popUpMenuAt(const QPoint& position) {
    mainMenu_->rebuildNow();
    menu_->popup(position);
}

void TrayController::setMenuPresented(bool presented) {
    if (presented == menu_->isVisible()) return;
    if (presented) {
        const auto anchor = anchorRect();
        popUpMenuAt(QPoint(anchor.x, anchor.bottom()));
    } else {
        menu_->hide();
    }
}

void TrayController::showPopover(const ScreenRect& anchor) {
    // A fresh popup each time: its content is rebuilt on every showing.
    delete popover_.data();
    auto* popover = new QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint);
    popover->setObjectName("pairing-popover");
    popover->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(popover);
    layout->setContentsMargins(0, 0, 0, 0);
    // A popup has no window frame: a thin border sets it off from what lies behind.
    auto* frame = new QFrame(popover);
    frame->setFrameShape(QFrame::StyledPanel);
    layout->addWidget(frame);
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(1, 1, 1, 1);
    frameLayout->addWidget(new PairingPopoverContent(
        models_.connection, [menuBar = models_.menuBar] { menuBar->closeQRCodePopover(); }, frame));
    popover->adjustSize();
    const auto position =
        popoverPosition(anchor, popover->width(), popover->height(), toScreenRect(primaryScreenGeometry()));
    popover->move(position.x, position.y);
    popover_ = popover;
    popover->show();
    popover->activateWindow();
}

void TrayController::closePopover() {
    if (popover_) popover_->close();
}

}  // namespace vt
