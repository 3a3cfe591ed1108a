#include "app/view_models/status_rows.h"

#include <gtest/gtest.h>

#include "menu_printers.h"

#include <string>

namespace vt {
namespace {

using Action = StatusRowAction;
using Row = std::optional<StatusRow>;
const PresenterAppType pp = PresenterAppType::powerPoint, kn = PresenterAppType::keynote,
                       gs = PresenterAppType::googleSlides;

struct PresenterCase {
    const char* name;
    PresenterAppType chosen;
    PresenterFetchState state;
    Row expected;
};
void PrintTo(const PresenterCase& c, std::ostream* os) { *os << c.name; }

class PresenterStatusRowTest : public ::testing::TestWithParam<PresenterCase> {};

TEST_P(PresenterStatusRowTest, FollowsTheFetchStateAndTheChoice) {
    EXPECT_EQ(presenterStatusRow(GetParam().chosen, GetParam().state), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PresenterStatusRowTest,
    ::testing::Values(
        PresenterCase{"pp_available", pp, PresenterFetchState::available(), {}},
        PresenterCase{"kn_available", kn, PresenterFetchState::available(), {}},
        PresenterCase{"pp_not_installed", pp, PresenterFetchState::appNotInstalled(pp),
                      StatusRow{"powerpoint_not_installed", {}, Action::none}},
        // The application named by the poll wins over the user's choice.
        PresenterCase{"pp_chosen_keynote_not_installed", pp, PresenterFetchState::appNotInstalled(kn),
                      StatusRow{"keynote_not_installed", {}, Action::none}},
        PresenterCase{"kn_chosen_powerpoint_not_installed", kn, PresenterFetchState::appNotInstalled(pp),
                      StatusRow{"powerpoint_not_installed", {}, Action::none}},
        PresenterCase{"slides_not_installed_has_no_row", pp, PresenterFetchState::appNotInstalled(gs), {}},
        PresenterCase{"pp_other_error", pp, PresenterFetchState::otherErr("The script timed out."),
                      StatusRow{"powerpoint_other_error", "The script timed out.", Action::none}},
        PresenterCase{"kn_other_error", kn, PresenterFetchState::otherErr("boom"),
                      StatusRow{"keynote_other_error", "boom", Action::none}},
        PresenterCase{
            "kn_other_dictionary", kn, PresenterFetchState::otherDic({{"NSAppleScriptErrorNumber", "-1728"}}),
            StatusRow{"keynote_other_error", "{\n    NSAppleScriptErrorNumber = \"-1728\";\n}", Action::none}},
        PresenterCase{"pp_permission", pp, PresenterFetchState::permissionMissing(),
                      StatusRow{"powerpoint_permission_missing", {}, Action::openAutomationSettings}},
        PresenterCase{"kn_permission", kn, PresenterFetchState::permissionMissing(),
                      StatusRow{"keynote_permission_missing", {}, Action::openAutomationSettings}},
        PresenterCase{"kn_not_compilable", kn, PresenterFetchState::notCompilable(),
                      StatusRow{"keynote_other_error", {}, Action::none}},
        PresenterCase{"pp_not_compilable", pp, PresenterFetchState::notCompilable(),
                      StatusRow{"powerpoint_other_error", {}, Action::none}},
        PresenterCase{"slides_hides_permission", gs, PresenterFetchState::permissionMissing(), {}},
        PresenterCase{"slides_hides_error", gs, PresenterFetchState::otherErr("x"), {}},
        PresenterCase{"slides_hides_not_installed", gs, PresenterFetchState::appNotInstalled(pp), {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct TransportCase {
    const char* name;
    std::optional<TransportState> state;  // none: no entry
    Row wifi;
    Row bluetooth;
};
void PrintTo(const TransportCase& c, std::ostream* os) { *os << c.name; }

class TransportStatusRowTest : public ::testing::TestWithParam<TransportCase> {};

TEST_P(TransportStatusRowTest, WifiAndBluetoothRows) {
    std::map<TransportType, TransportState> wifiOnly, bluetoothOnly;
    if (GetParam().state) {
        wifiOnly[TransportType::network] = *GetParam().state;
        bluetoothOnly[TransportType::bluetooth] = *GetParam().state;
    }
    EXPECT_EQ(wifiStatusRow(wifiOnly), GetParam().wifi);
    EXPECT_EQ(bluetoothStatusRow(bluetoothOnly), GetParam().bluetooth);
    // Each row reads its own transport's entry only.
    EXPECT_EQ(wifiStatusRow(bluetoothOnly), Row{});
    EXPECT_EQ(bluetoothStatusRow(wifiOnly), Row{});
}

INSTANTIATE_TEST_SUITE_P(
    Table, TransportStatusRowTest,
    ::testing::Values(TransportCase{"no_entry", {}, {}, {}},
                      TransportCase{"available", TransportState::available(), {}, {}},
                      TransportCase{"powered_off",
                                    TransportState::poweredOff(),
                                    {},
                                    StatusRow{"bluetooth_powered_off", {}, Action::openBluetoothSettings}},
                      TransportCase{
                          "permission_missing", TransportState::permissionMissing(),
                          StatusRow{"wifi_permission_missing", {}, Action::none},
                          StatusRow{"bluetooth_permission_missing", {}, Action::openBluetoothPermissionSettings}},
                      TransportCase{"not_supported", TransportState::notSupported(),
                                    StatusRow{"wifi_not_supported", {}, Action::none},
                                    StatusRow{"bluetooth_not_supported", {}, Action::none}},
                      TransportCase{"other", TransportState::other("Address already in use"),
                                    StatusRow{"wifi_error_other", "Address already in use", Action::none},
                                    StatusRow{"bluetooth_error_other", "Address already in use", Action::none}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StatusRowMessageTest, LocalisedTextThenWrappedDetailWithNoSeparatorOfItsOwn) {
    const Localize localize = [](std::string_view key) { return "<" + std::string(key) + ">"; };
    EXPECT_EQ(statusRowMessage({"wifi_not_supported", {}, {}}, localize), "<wifi_not_supported>");
    EXPECT_EQ(statusRowMessage({"wifi_error_other", "  bad \n\t thing ", {}}, localize), "<wifi_error_other>bad thing");
    // An empty or blank detail leaves the localised text alone.
    EXPECT_EQ(statusRowMessage({"wifi_error_other", "", {}}, localize), "<wifi_error_other>");
    EXPECT_EQ(statusRowMessage({"wifi_error_other", " \n ", {}}, localize), "<wifi_error_other>");
    const std::string longDetail(60, 'x');
    EXPECT_EQ(statusRowMessage({"k", "a " + longDetail, {}}, localize), "<k>a\n" + longDetail);
}

}  // namespace
}  // namespace vt
