#include "app/view_models/menu_model.h"

#include "app/product.h"

namespace vt {

namespace {

MenuItem divider() { return MenuItem{}; }

MenuItem button(std::string key, std::string symbol, MenuCommand command, std::string tooltip = {},
                std::string shortcut = {}) {
    MenuItem item;
    item.kind = MenuItem::Kind::button;
    item.title = std::move(key);
    item.symbol = std::move(symbol);
    item.tooltip = std::move(tooltip);
    item.shortcut = std::move(shortcut);
    item.command = command;
    return item;
}

}  // namespace

std::vector<MenuItem> menuItems(const MenuState& state) {
    std::vector<MenuItem> items;

    MenuItem header;
    header.kind = MenuItem::Kind::header;
    header.title = product::kDisplayName;
    items.push_back(header);
    items.push_back(divider());

    for (auto row : {presenterStatusRow(state.presenterAppType, state.presenterFetchState),
                     wifiStatusRow(state.transportStates), bluetoothStatusRow(state.transportStates)}) {
        if (!row) continue;
        MenuItem item;
        item.kind = MenuItem::Kind::statusRow;
        item.title = row->key;
        item.row = std::move(row);
        items.push_back(std::move(item));
        items.push_back(divider());
    }

    items.push_back(button("show_qr_code", "qrcode", MenuCommand::showQRCode, "show_qr_code_tooltip"));
    MenuItem allow;
    allow.kind = MenuItem::Kind::toggle;
    allow.title = "allow_new_requests";
    allow.symbol = "dot.radiowaves.left.and.right";
    allow.tooltip = "allow_new_requests_tooltip";
    allow.command = MenuCommand::toggleAllowNewRequests;
    allow.checked = state.allowNewRequests;
    items.push_back(std::move(allow));
    items.push_back(button("manage_paired_devices", "iphone.gen3", MenuCommand::managePairedDevices));
    items.push_back(divider());

    MenuItem picker;
    picker.kind = MenuItem::Kind::picker;
    picker.title = "select_presenter_app";
    picker.command = MenuCommand::choosePresenter;
    for (auto [type, key] :
         {std::pair{PresenterAppType::powerPoint, "powerpoint"}, std::pair{PresenterAppType::keynote, "keynote"},
          std::pair{PresenterAppType::googleSlides, "google_slides"}}) {
        picker.options.push_back({key, type, type == state.presenterAppType});
    }
    items.push_back(std::move(picker));
    items.push_back(divider());

    items.push_back(button("help", "questionmark.circle", MenuCommand::help));
    items.push_back(button("contact_support", "envelope", MenuCommand::contactSupport));
    items.push_back(button("about_title", "info.circle", MenuCommand::about));
    items.push_back(divider());
    items.push_back(button("check_for_updates", "arrow.down.circle", MenuCommand::checkForUpdates));
    items.push_back(button("quit", "power", MenuCommand::quit, {}, kQuitShortcut));
    return items;
}

}  // namespace vt
