#include "app/view_models/menu_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "menu_printers.h"

namespace vt {
namespace {

// Each child as one short line: kind and title, "|" for a divider.
std::vector<std::string> outline(const std::vector<MenuItem>& items) {
    std::vector<std::string> lines;
    for (const auto& item : items) {
        switch (item.kind) {
            case MenuItem::Kind::header: lines.push_back("header " + item.title); break;
            case MenuItem::Kind::divider: lines.push_back("|"); break;
            case MenuItem::Kind::statusRow: lines.push_back("row " + item.title); break;
            case MenuItem::Kind::button: lines.push_back(item.title); break;
            case MenuItem::Kind::toggle: lines.push_back(std::string("toggle ") + item.title); break;
            case MenuItem::Kind::picker: lines.push_back("picker " + item.title); break;
        }
    }
    return lines;
}

const std::vector<std::string> kCommands = {
    "show_qr_code", "toggle allow_new_requests", "manage_paired_devices", "|", "picker select_presenter_app", "|",
    "help",         "contact_support",           "about_title",           "|", "check_for_updates",           "quit"};

std::vector<std::string> withRows(std::vector<std::string> rows) {
    std::vector<std::string> lines{"header Vantorelle Desktop", "|"};
    for (auto& row : rows) {
        lines.push_back("row " + row);
        lines.push_back("|");
    }
    lines.insert(lines.end(), kCommands.begin(), kCommands.end());
    return lines;
}

struct MenuCase {
    const char* name;
    MenuState state;
    std::vector<std::string> rows;
};
void PrintTo(const MenuCase& c, std::ostream* os) { *os << c.name; }

class MenuOrderTest : public ::testing::TestWithParam<MenuCase> {};

TEST_P(MenuOrderTest, StatusRowsSitBetweenTheHeaderAndTheCommandsEachWithItsDivider) {
    EXPECT_EQ(outline(menuItems(GetParam().state)), withRows(GetParam().rows));
}

const std::map<TransportType, TransportState> kAllWell{{TransportType::network, TransportState::available()},
                                                       {TransportType::bluetooth, TransportState::available()}};

INSTANTIATE_TEST_SUITE_P(
    Table, MenuOrderTest,
    ::testing::Values(
        MenuCase{
            "nothing_to_report", {PresenterAppType::powerPoint, PresenterFetchState::available(), kAllWell, true}, {}},
        MenuCase{"no_transport_entries", {PresenterAppType::keynote, PresenterFetchState::available(), {}, true}, {}},
        MenuCase{"all_three_in_order",
                 {PresenterAppType::keynote,
                  PresenterFetchState::permissionMissing(),
                  {{TransportType::bluetooth, TransportState::poweredOff()},
                   {TransportType::network, TransportState::other("down")}},
                  true},
                 {"keynote_permission_missing", "wifi_error_other", "bluetooth_powered_off"}},
        MenuCase{"wifi_off_has_no_row_bluetooth_off_has",
                 {PresenterAppType::powerPoint,
                  PresenterFetchState::available(),
                  {{TransportType::bluetooth, TransportState::poweredOff()},
                   {TransportType::network, TransportState::poweredOff()}},
                  false},
                 {"bluetooth_powered_off"}},
        MenuCase{"slides_hides_presenter_row_only",
                 {PresenterAppType::googleSlides,
                  PresenterFetchState::otherErr("x"),
                  {{TransportType::bluetooth, TransportState::notSupported()},
                   {TransportType::network, TransportState::permissionMissing()}},
                  true},
                 {"wifi_permission_missing", "bluetooth_not_supported"}}),
    [](const auto& info) { return std::string(info.param.name); });

const MenuItem& find(const std::vector<MenuItem>& items, const std::string& title) {
    for (const auto& item : items)
        if (item.title == title) return item;
    throw std::runtime_error("no item " + title);
}

TEST(MenuModelTest, CommandsCarryTheirSymbolsTooltipsShortcutAndCommand) {
    const auto items = menuItems({});
    struct Expected {
        const char* title;
        const char* symbol;
        const char* tooltip;
        MenuCommand command;
    };
    for (const auto& e : {Expected{"show_qr_code", "qrcode", "show_qr_code_tooltip", MenuCommand::showQRCode},
                          Expected{"allow_new_requests", "dot.radiowaves.left.and.right", "allow_new_requests_tooltip",
                                   MenuCommand::toggleAllowNewRequests},
                          Expected{"manage_paired_devices", "iphone.gen3", "", MenuCommand::managePairedDevices},
                          Expected{"help", "questionmark.circle", "", MenuCommand::help},
                          Expected{"contact_support", "envelope", "", MenuCommand::contactSupport},
                          Expected{"about_title", "info.circle", "", MenuCommand::about},
                          Expected{"check_for_updates", "arrow.down.circle", "", MenuCommand::checkForUpdates},
                          Expected{"quit", "power", "", MenuCommand::quit}}) {
        const auto& item = find(items, e.title);
        EXPECT_EQ(item.symbol, e.symbol) << e.title;
        EXPECT_EQ(item.tooltip, e.tooltip) << e.title;
        EXPECT_EQ(item.command, e.command) << e.title;
        EXPECT_EQ(item.shortcut, std::string(e.title) == "quit" ? "Ctrl+Q" : "") << e.title;
    }
}

TEST(MenuModelTest, ToggleAndPickerFollowTheState) {
    MenuState state;
    state.allowNewRequests = false;
    state.presenterAppType = PresenterAppType::keynote;
    auto items = menuItems(state);
    EXPECT_FALSE(find(items, "allow_new_requests").checked);
    const auto& picker = find(items, "select_presenter_app");
    EXPECT_EQ(picker.options,
              (std::vector<MenuPickerOption>{{"powerpoint", PresenterAppType::powerPoint, false},
                                             {"keynote", PresenterAppType::keynote, true},
                                             {"google_slides", PresenterAppType::googleSlides, false}}));

    state.allowNewRequests = true;
    state.presenterAppType = PresenterAppType::googleSlides;
    items = menuItems(state);
    EXPECT_TRUE(find(items, "allow_new_requests").checked);
    EXPECT_TRUE(find(items, "select_presenter_app").options[2].checked);
}

TEST(MenuModelTest, PresenterRowSwitchesKeysWithTheChoiceOnTheSameComputation) {
    MenuState state;
    state.presenterFetchState = PresenterFetchState::permissionMissing();
    state.presenterAppType = PresenterAppType::powerPoint;
    EXPECT_EQ(menuItems(state)[2].row,
              (StatusRow{"powerpoint_permission_missing", {}, StatusRowAction::openAutomationSettings}));
    state.presenterAppType = PresenterAppType::keynote;
    EXPECT_EQ(menuItems(state)[2].row,
              (StatusRow{"keynote_permission_missing", {}, StatusRowAction::openAutomationSettings}));
}

}  // namespace
}  // namespace vt
