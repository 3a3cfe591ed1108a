#include "app/view_models/pairing_popover_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "menu_printers.h"

namespace vt {
namespace {

using States = std::map<TransportType, TransportState>;

States wifi(TransportState state) { return {{TransportType::network, std::move(state)}}; }

struct ContentCase {
    const char* name;
    States states;
    bool hasImage;
    PopoverContent expected;
};
void PrintTo(const ContentCase& c, std::ostream* os) { *os << c.name; }

class PopoverContentTest : public ::testing::TestWithParam<ContentCase> {};

TEST_P(PopoverContentTest, ChosenByWifiStateAndImage) {
    EXPECT_EQ(popoverContent(GetParam().states, GetParam().hasImage), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PopoverContentTest,
    ::testing::Values(
        ContentCase{"off_hides_the_code", wifi(TransportState::poweredOff()), true, PopoverContent::wifiOffCard},
        ContentCase{"off_without_image", wifi(TransportState::poweredOff()), false, PopoverContent::wifiOffCard},
        ContentCase{"permission", wifi(TransportState::permissionMissing()), true, PopoverContent::permissionCard},
        ContentCase{"not_supported", wifi(TransportState::notSupported()), false, PopoverContent::notSupportedCard},
        ContentCase{"available_code", wifi(TransportState::available()), true, PopoverContent::qrCode},
        ContentCase{"available_no_image", wifi(TransportState::available()), false, PopoverContent::error},
        ContentCase{"other_shows_the_code", wifi(TransportState::other("e")), true, PopoverContent::qrCode},
        ContentCase{"other_no_image", wifi(TransportState::other("e")), false, PopoverContent::error},
        ContentCase{"no_entry_counts_as_available", {}, true, PopoverContent::qrCode},
        ContentCase{"bluetooth_entry_is_not_read",
                    {{TransportType::bluetooth, TransportState::poweredOff()}},
                    false,
                    PopoverContent::error}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PopoverContentTest, StatusCardsNameTheirTextAndSymbol) {
    const auto permission = popoverStatusCard(PopoverContent::permissionCard);
    ASSERT_TRUE(permission);
    EXPECT_STREQ(permission->titleKey, "wifi_permission_missing");
    EXPECT_STREQ(permission->symbol, "lock.shield");
    const auto unsupported = popoverStatusCard(PopoverContent::notSupportedCard);
    ASSERT_TRUE(unsupported);
    EXPECT_STREQ(unsupported->titleKey, "wifi_not_supported");
    EXPECT_STREQ(unsupported->symbol, "wifi.slash");
    EXPECT_FALSE(popoverStatusCard(PopoverContent::qrCode));
}

TEST(PopoverCategoryTest, ChangesWithTheWifiEntryAndImagePresenceOnly) {
    const auto off = popoverCategory(wifi(TransportState::poweredOff()), true);
    const auto onWithImage = popoverCategory(wifi(TransportState::available()), true);
    EXPECT_NE(off, onWithImage);
    // A new image for a new address is the same category.
    EXPECT_EQ(onWithImage, popoverCategory(wifi(TransportState::available()), true));
    EXPECT_NE(onWithImage, popoverCategory(wifi(TransportState::available()), false));
    // Two `other` states are the same state, whatever their errors.
    EXPECT_EQ(popoverCategory(wifi(TransportState::other("a")), true),
              popoverCategory(wifi(TransportState::other("b")), true));
    // An absent entry differs from every state, even though it shows the same content as `available`.
    EXPECT_NE(popoverCategory({}, true), onWithImage);
}

const Localize kLocalize = [](std::string_view key) {
    if (key == "network_interface_wifi") return std::string("Wi-Fi");
    if (key == "network_interface_ethernet") return std::string("Ethernet");
    if (key == "network_interface_unavailable") return std::string("unavailable");
    return std::string(key);  // a missing entry shows its key
};

const NetworkInterfaceOption en0{"en0", NetworkInterfaceKind::wifi, "192.168.1.20"};
const NetworkInterfaceOption en1{"en1", NetworkInterfaceKind::ethernet, "10.0.0.5"};
const NetworkInterfaceOption en1Moved{"en1", NetworkInterfaceKind::ethernet, "10.0.0.9"};
const NetworkInterfaceOption tun0{"tun0", NetworkInterfaceKind::other, "fd00::1"};

struct PickerCase {
    const char* name;
    std::vector<NetworkInterfaceOption> options;
    std::optional<NetworkInterfaceOption> selected;
    bool available;
    std::vector<PickerRow> rows;
    std::optional<std::size_t> current;
};
void PrintTo(const PickerCase& c, std::ostream* os) { *os << c.name; }

class PickerRowsTest : public ::testing::TestWithParam<PickerCase> {};

TEST_P(PickerRowsTest, RowsLabelsAndCurrentRow) {
    const auto& c = GetParam();
    const auto model = pickerModel(c.options, c.selected, c.available, kLocalize);
    EXPECT_EQ(model.rows, c.rows);
    EXPECT_EQ(model.current, c.current);
}

const std::string kDash = " \u2014 ";

INSTANTIATE_TEST_SUITE_P(
    Table, PickerRowsTest,
    ::testing::Values(
        PickerCase{"empty_list_no_picker", {}, {}, false, {}, {}},
        PickerCase{
            "one_interface_one_row", {en0}, en0, true, {{"en0", "Wi-Fi (en0)" + kDash + "192.168.1.20", true}}, 0},
        PickerCase{"no_selection_shows_no_current_row",
                   {en0, en1},
                   {},
                   false,
                   {{"en0", "Wi-Fi (en0)" + kDash + "192.168.1.20", true},
                    {"en1", "Ethernet (en1)" + kDash + "10.0.0.5", true}},
                   {}},
        PickerCase{"selected_available_keeps_list_order",
                   {en0, en1},
                   en1,
                   true,
                   {{"en0", "Wi-Fi (en0)" + kDash + "192.168.1.20", true},
                    {"en1", "Ethernet (en1)" + kDash + "10.0.0.5", true}},
                   1},
        PickerCase{"selected_gone_first_marked_and_disabled",
                   {en0},
                   en1,
                   false,
                   {{"en1", "Ethernet (en1)" + kDash + "10.0.0.5" + kDash + "unavailable", false},
                    {"en0", "Wi-Fi (en0)" + kDash + "192.168.1.20", true}},
                   0},
        // Flagged unavailable while a listed entry has its name: the stored option
        // comes first, enabled and unmarked, and the listed one is not repeated.
        PickerCase{"selected_flagged_but_listed_under_another_address",
                   {en0, en1Moved},
                   en1,
                   false,
                   {{"en1", "Ethernet (en1)" + kDash + "10.0.0.5", true},
                    {"en0", "Wi-Fi (en0)" + kDash + "192.168.1.20", true}},
                   0},
        PickerCase{"other_kind_and_missing_text_show_the_key",
                   {tun0},
                   tun0,
                   true,
                   {{"tun0", "network_interface_other (tun0)" + kDash + "fd00::1", true}},
                   0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vt
