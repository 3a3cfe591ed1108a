#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <vector>

#include "app/view_models/menu_model.h"

class QMenu;

namespace vt {

// What the menu's commands and status rows do; each may be left empty.
struct MenuHandlers {
    std::function<void()> showQRCode;
    std::function<void(bool)> setAllowNewRequests;
    std::function<void()> managePairedDevices;
    std::function<void(PresenterAppType)> choosePresenter;
    std::function<void()> help;
    std::function<void()> contactSupport;
    std::function<void()> about;
    std::function<void()> checkForUpdates;
    std::function<void()> quit;
    std::function<void(StatusRowAction)> statusRow;
};

// Renders the menu model into a QMenu and renders it again whenever refresh()
// is called, also while the menu is open. Main actor only.
class MainMenu final : public QObject {
public:
    MainMenu(QMenu* menu, std::function<MenuState()> state, MenuHandlers handlers);

    // Rebuilds on the next turn of the event loop: a command's own handler may
    // change the state, and its action must outlive its signal. Several calls
    // in one turn rebuild once.
    void refresh();
    void rebuildNow();

    const std::vector<MenuItem>& items() const { return items_; }

private:
    void run(MenuCommand command, bool checked, PresenterAppType presenter);

    QPointer<QMenu> menu_;
    std::function<MenuState()> state_;
    MenuHandlers handlers_;
    std::vector<MenuItem> items_;
    bool pending_ = false;
};

}  // namespace vt
