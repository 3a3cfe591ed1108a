#include "app/view_models/menu_bar_view_model.h"

#include <algorithm>

#include "core/log.h"

namespace vt {

namespace {
const LogChannel& log() { return LogChannel::general(); }
}  // namespace

ScreenRect popoverAnchorRect(const std::optional<ScreenRect>& trayIconGeometry,
                             const std::optional<ScreenPoint>& lastMenuClick, const ScreenRect& primaryScreen) {
    if (trayIconGeometry && trayIconGeometry->width > 0 && trayIconGeometry->height > 0) return *trayIconGeometry;
    if (lastMenuClick) return {lastMenuClick->x, lastMenuClick->y, 1, 1};
    return {primaryScreen.right() - 1, primaryScreen.y, 1, 1};
}

ScreenPoint popoverPosition(const ScreenRect& anchor, int popoverWidth, int popoverHeight, const ScreenRect& screen) {
    int x = anchor.x + anchor.width / 2 - popoverWidth / 2;
    int y = anchor.bottom();
    if (y + popoverHeight > screen.bottom() && anchor.y - popoverHeight >= screen.y) y = anchor.y - popoverHeight;
    x = std::clamp(x, screen.x, std::max(screen.x, screen.right() - popoverWidth));
    y = std::clamp(y, screen.y, std::max(screen.y, screen.bottom() - popoverHeight));
    return {x, y};
}

std::shared_ptr<MenuBarViewModel> MenuBarViewModel::shared() {
    static const auto instance = std::make_shared<MenuBarViewModel>();
    return instance;
}

void MenuBarViewModel::setMenuBarPresented(bool presented) {
    isMenuBarPresented_ = presented;
    if (presenter_) presenter_->setMenuPresented(presented);
    changed.emit();
}

void MenuBarViewModel::menuBarPresentedChanged(bool presented) {
    isMenuBarPresented_ = presented;
    changed.emit();
}

void MenuBarViewModel::setIconType(MenuBarIconType type, MenuBarIconTypeOrigin origin) {
    if (type == MenuBarIconType::normal) {
        iconTypes_.erase(origin);
    } else {
        iconTypes_[origin] = type;
    }
    auto level = MenuBarIconType::normal;
    for (const auto& [o, t] : iconTypes_) level = std::max(level, t);
    iconType_ = level;
    changed.emit();
}

void MenuBarViewModel::showMenuBar() {
    log().log(AppLogLevel::debug, "MenuBarViewModel: Programmatically showing menu bar");
    setMenuBarPresented(true);
}

void MenuBarViewModel::closeMenuBar() {
    log().log(AppLogLevel::debug, "MenuBarViewModel: Programmatically closing menu bar");
    setMenuBarPresented(false);
}

void MenuBarViewModel::updateStatusBarButton(std::shared_ptr<StatusBarButton> button) {
    log().log(AppLogLevel::debug, "MenuBarViewModel: Updating menu bar view models status bar button");
    if (!button) {
        log().log(AppLogLevel::error, "MenuBarViewModel: Failed to get status bar button from status item");
        return;
    }
    statusBarButton_ = std::move(button);
}

void MenuBarViewModel::showQRCodePopover() {
    if (!statusBarButton_) {
        log().log(AppLogLevel::error, "MenuBarViewModel: Failed to show qr code popover, status bar button is nil");
        return;
    }
    log().log(AppLogLevel::debug, "MenuBarViewModel: Showing qr code popover");
    if (presenter_) presenter_->showPopover(statusBarButton_->anchorRect());
}

void MenuBarViewModel::closeQRCodePopover() {
    log().log(AppLogLevel::debug, "MenuBarViewModel: Closing qr code popover");
    if (presenter_) presenter_->closePopover();
}

}  // namespace vt
