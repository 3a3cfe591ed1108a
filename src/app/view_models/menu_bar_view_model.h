#pragma once

#include <map>
#include <memory>
#include <optional>

#include "app/view_models/change_signal.h"
#include "connection/qr_code_popover_closer.h"
#include "core/types.h"

namespace vt {

struct ScreenPoint {
    int x = 0;
    int y = 0;
    friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int right() const { return x + width; }
    int bottom() const { return y + height; }
    friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// What a popover is placed against: the tray icon's geometry when the tray host
// reports one, else the point of the click that opened the menu, else the top
// right corner of the primary screen.
ScreenRect popoverAnchorRect(const std::optional<ScreenRect>& trayIconGeometry,
                             const std::optional<ScreenPoint>& lastMenuClick, const ScreenRect& primaryScreen);

// The popover's top-left corner: centred under the anchor, above it when there
// is no room below, and kept inside the screen.
ScreenPoint popoverPosition(const ScreenRect& anchor, int popoverWidth, int popoverHeight, const ScreenRect& screen);

// The menu-bar item's anchor for the pairing popover (the status bar button).
class StatusBarButton {
public:
    virtual ~StatusBarButton() = default;
    virtual ScreenRect anchorRect() const = 0;
};

// The toolkit side of the menu-bar item: opens and closes its menu and the
// pairing popover. Implemented by the tray view.
class MenuBarPresenter {
public:
    virtual ~MenuBarPresenter() = default;
    virtual void setMenuPresented(bool presented) = 0;
    // Shows fresh pairing content, placed against `anchor`.
    virtual void showPopover(const ScreenRect& anchor) = 0;
    virtual void closePopover() = 0;
};

// The state of the menu-bar item: whether its menu is open, the icon level
// merged from its three origins, the popover's anchor and the popover itself.
// Main actor only.
class MenuBarViewModel final : public QRCodePopoverCloser {
public:
    // The process-wide instance, made on first use.
    static std::shared_ptr<MenuBarViewModel> shared();

    ChangeSignal changed;

    bool isMenuBarPresented() const { return isMenuBarPresented_; }
    // Opens or closes the menu through the presenter; publishes every write.
    void setMenuBarPresented(bool presented);
    // The presenter reports the user opening or closing the menu.
    void menuBarPresentedChanged(bool presented);

    MenuBarIconType iconType() const { return iconType_; }
    const std::map<MenuBarIconTypeOrigin, MenuBarIconType>& iconTypes() const { return iconTypes_; }
    void setIconType(MenuBarIconType type, MenuBarIconTypeOrigin origin);

    void showMenuBar();
    void closeMenuBar();

    // None: the item has no button (logged; the earlier one is kept).
    void updateStatusBarButton(std::shared_ptr<StatusBarButton> button);
    const std::shared_ptr<StatusBarButton>& statusBarButton() const { return statusBarButton_; }

    void setPresenter(MenuBarPresenter* presenter) { presenter_ = presenter; }

    void showQRCodePopover();
    void closeQRCodePopover() override;

private:
    bool isMenuBarPresented_ = false;
    MenuBarIconType iconType_ = MenuBarIconType::normal;
    std::map<MenuBarIconTypeOrigin, MenuBarIconType> iconTypes_;
    std::shared_ptr<StatusBarButton> statusBarButton_;
    MenuBarPresenter* presenter_ = nullptr;
};

}  // namespace vt
