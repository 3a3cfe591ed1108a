#include "app/views/tray_controller.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include "app/localizer.h"
#include "app/product.h"
#include "app/views/menu_bar_icon.h"
#include "app/views/pairing_content.h"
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
        tray_->show();
        LogChannel::general().log(AppLogLevel::information, "TrayController: Showing the tray icon");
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
        fallbackMenuButton_->setToolTip(text("show_qr_code_tooltip"));
        QObject::connect(fallbackMenuButton_, &QPushButton::clicked, menu_, [this] {
            lastMenuClick_ = fallbackMenuButton_->mapToGlobal(QPoint(0, fallbackMenuButton_->height()));
            popUpMenuAt(*lastMenuClick_);
        });
        header->addWidget(fallbackMenuButton_);
        layout->addLayout(header);
        layout->addWidget(new PairingContent(models_.connection, nullptr, fallback_));
        // Closing the fallback window hides it only; the application keeps running
        // until Quit, as it would with a tray icon.
        fallback_->show();
        LogChannel::general().log(AppLogLevel::information,
                                  "TrayController: No system tray available; showing the fallback window");
    }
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
    menu_->setToolTipsVisible(true);
    auto* pair = menu_->addAction(text("show_qr_code"));
    pair->setObjectName("show_qr_code");
    pair->setToolTip(text("show_qr_code_tooltip"));
    QObject::connect(pair, &QAction::triggered, menu_, [this] { models_.menuBar->showQRCodePopover(); });

    auto* allow = menu_->addAction(text("allow_new_requests"));
    allow->setObjectName("allow_new_requests");
    allow->setToolTip(text("allow_new_requests_tooltip"));
    allow->setCheckable(true);
    QObject::connect(allow, &QAction::triggered, menu_,
                     [this](bool checked) { models_.connection->setAllowNewRequests(checked); });

    menu_->addSeparator();
    auto* presenters = menu_->addMenu(text("select_presenter_app"));
    presenters->setObjectName("select_presenter_app");
    auto* group = new QActionGroup(presenters);
    for (auto [type, key] : {std::pair{PresenterAppType::powerPoint, "powerpoint"},
                             std::pair{PresenterAppType::keynote, "keynote"},
                             std::pair{PresenterAppType::googleSlides, "google_slides"}}) {
        auto* action = presenters->addAction(text(key));
        action->setObjectName(key);
        action->setCheckable(true);
        action->setData(static_cast<int>(type));
        group->addAction(action);
        QObject::connect(action, &QAction::triggered, menu_, [this, type] {
            if (models_.main) models_.main->setPresenterAppType(type);
        });
    }

    menu_->addSeparator();
    auto* paired = menu_->addAction(text("manage_paired_devices"));
    QObject::connect(paired, &QAction::triggered, menu_, [this] {
        if (models_.windows) models_.windows->openWindow(WindowType::pairedDevices);
    });
    auto* help = menu_->addAction(text("help"));
    QObject::connect(help, &QAction::triggered, menu_, [this] {
        if (models_.main) models_.main->openHelp();
    });
    auto* updates = menu_->addAction(text("check_for_updates"));
    QObject::connect(updates, &QAction::triggered, menu_, [this] {
        if (models_.main) models_.main->checkForUpdates();
    });
    auto* about = menu_->addAction(text("about_title"));
    QObject::connect(about, &QAction::triggered, menu_, [this] {
        if (models_.windows) models_.windows->openWindow(WindowType::about);
    });
    menu_->addSeparator();
    auto* quit = menu_->addAction(text("quit"));
    quit->setObjectName("quit");
    QObject::connect(quit, &QAction::triggered, menu_, [this] { models_.connection->quitApplication(); });
}

void TrayController::refreshMenu() {
    if (auto* allow = menu_->findChild<QAction*>("allow_new_requests"))
        allow->setChecked(models_.connection->allowNewRequests());
    if (models_.main) {
        const int chosen = static_cast<int>(models_.main->presenterAppType());
        for (auto* action : menu_->findChildren<QAction*>()) {
            if (action->isCheckable() && action->data().isValid()) action->setChecked(action->data().toInt() == chosen);
        }
    }
}

void TrayController::refreshIcon() {
    const auto color = QApplication::palette().color(QPalette::WindowText);
    const auto icon = menuBarIcon(models_.menuBar->iconType(), color);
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

void TrayController::popUpMenuAt(const QPoint& position) {
    refreshMenu();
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
    layout->addWidget(new PairingContent(models_.connection, [menuBar = models_.menuBar] {
        menuBar->closeQRCodePopover();
    }, popover));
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
