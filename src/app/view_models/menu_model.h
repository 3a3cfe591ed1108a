#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/view_models/status_rows.h"
#include "core/types.h"

namespace vt {

// The key sequence of the menu's Quit, shown beside it and heard by every window.
inline constexpr const char* kQuitShortcut = "Ctrl+Q";

// What a menu command does when chosen.
enum class MenuCommand {
    none,
    showQRCode,
    toggleAllowNewRequests,
    managePairedDevices,
    choosePresenter,
    help,
    contactSupport,
    about,
    checkForUpdates,
    quit,
};

// One option of the presenter picker, shown inline in the menu.
struct MenuPickerOption {
    std::string key;
    PresenterAppType type = PresenterAppType::powerPoint;
    bool checked = false;
    friend bool operator==(const MenuPickerOption&, const MenuPickerOption&) = default;
};

// One child of the menu, as plain data the view renders.
struct MenuItem {
    enum class Kind { header, divider, statusRow, button, toggle, picker };

    Kind kind = Kind::divider;
    // header: shown literally; button, toggle, picker: a localisation key.
    std::string title;
    // The icon's symbol name; empty for none.
    std::string symbol;
    // A localisation key; empty for none.
    std::string tooltip;
    // In QKeySequence's portable form, e.g. "Ctrl+Q"; empty for none.
    std::string shortcut;
    MenuCommand command = MenuCommand::none;
    bool checked = false;                   // toggle
    std::optional<StatusRow> row;           // statusRow
    std::vector<MenuPickerOption> options;  // picker

    friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

// The published state the menu is derived from.
struct MenuState {
    PresenterAppType presenterAppType = PresenterAppType::powerPoint;
    PresenterFetchState presenterFetchState = PresenterFetchState::available();
    std::map<TransportType, TransportState> transportStates;
    bool allowNewRequests = true;
};

// The menu's children in order: the product name, a divider, each status row
// that applies followed by its own divider, then the commands.
std::vector<MenuItem> menuItems(const MenuState& state);

}  // namespace vt
