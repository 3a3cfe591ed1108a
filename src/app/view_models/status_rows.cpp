#include "app/view_models/status_rows.h"

#include "app/view_models/text_wrap.h"

namespace vt {

namespace {

// Where the table gives a PowerPoint and a Keynote key, the user's choice picks one.
std::string byChoice(PresenterAppType chosen, const char* powerPointKey, const char* keynoteKey) {
    return chosen == PresenterAppType::keynote ? keynoteKey : powerPointKey;
}

std::optional<TransportState> entry(const std::map<TransportType, TransportState>& states, TransportType type) {
    const auto found = states.find(type);
    if (found == states.end()) return std::nullopt;
    return found->second;
}

}  // namespace

std::string describeErrorDictionary(const PresenterFetchState::ErrorDictionary& dictionary) {
    std::string text = "{\n";
    for (const auto& [key, value] : dictionary) text += "    " + key + " = \"" + value + "\";\n";
    return text + "}";
}

std::optional<StatusRow> presenterStatusRow(PresenterAppType chosen, const PresenterFetchState& state) {
    if (chosen == PresenterAppType::googleSlides) return std::nullopt;
    using Kind = PresenterFetchState::Kind;
    switch (state.kind) {
        case Kind::appNotInstalled:
            // The application comes from the poll, not from the user's choice.
            switch (state.appType) {
                case PresenterAppType::powerPoint: return StatusRow{"powerpoint_not_installed", {}, {}};
                case PresenterAppType::keynote: return StatusRow{"keynote_not_installed", {}, {}};
                case PresenterAppType::googleSlides: return std::nullopt;
            }
            return std::nullopt;
        case Kind::otherDic:
            return StatusRow{byChoice(chosen, "powerpoint_other_error", "keynote_other_error"),
                             describeErrorDictionary(state.errorDictionary), StatusRowAction::none};
        case Kind::otherErr:
            return StatusRow{byChoice(chosen, "powerpoint_other_error", "keynote_other_error"), state.errorText,
                             StatusRowAction::none};
        case Kind::available: return std::nullopt;
        case Kind::permissionMissing:
            return StatusRow{byChoice(chosen, "powerpoint_permission_missing", "keynote_permission_missing"),
                             {},
                             StatusRowAction::openAutomationSettings};
        case Kind::notCompilable:
            return StatusRow{
                byChoice(chosen, "powerpoint_other_error", "keynote_other_error"), {}, StatusRowAction::none};
    }
    return std::nullopt;
}

std::optional<StatusRow> wifiStatusRow(const std::map<TransportType, TransportState>& states) {
    const auto state = entry(states, TransportType::network);
    if (!state) return std::nullopt;
    using Kind = TransportState::Kind;
    switch (state->kind) {
        case Kind::available:
        case Kind::poweredOff: return std::nullopt;
        case Kind::permissionMissing: return StatusRow{"wifi_permission_missing", {}, {}};
        case Kind::notSupported: return StatusRow{"wifi_not_supported", {}, {}};
        case Kind::other: return StatusRow{"wifi_error_other", state->errorText, {}};
    }
    return std::nullopt;
}

std::optional<StatusRow> bluetoothStatusRow(const std::map<TransportType, TransportState>& states) {
    const auto state = entry(states, TransportType::bluetooth);
    if (!state) return std::nullopt;
    using Kind = TransportState::Kind;
    switch (state->kind) {
        case Kind::available: return std::nullopt;
        case Kind::poweredOff: return StatusRow{"bluetooth_powered_off", {}, StatusRowAction::openBluetoothSettings};
        case Kind::permissionMissing:
            return StatusRow{"bluetooth_permission_missing", {}, StatusRowAction::openBluetoothPermissionSettings};
        case Kind::notSupported: return StatusRow{"bluetooth_not_supported", {}, {}};
        case Kind::other: return StatusRow{"bluetooth_error_other", state->errorText, {}};
    }
    return std::nullopt;
}

std::string statusRowMessage(const StatusRow& row, const Localize& localize) {
    auto message = localize(row.key);
    if (row.detail) message += wrapText(*row.detail, kStatusDetailLineLength, kStatusDetailMaxLines);
    return message;
}

}  // namespace vt
