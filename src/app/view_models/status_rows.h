#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/types.h"

namespace vt {

// Looks up a user-visible text by key; a missing key gives the key itself.
using Localize = std::function<std::string(std::string_view key)>;

// What clicking a status row does.
enum class StatusRowAction { none, openAutomationSettings, openBluetoothSettings, openBluetoothPermissionSettings };

// One status row of the menu: a localisation key, an optional error detail and
// the row's action. A row without an action is inactive text.
struct StatusRow {
    std::string key;
    std::optional<std::string> detail;
    StatusRowAction action = StatusRowAction::none;
    friend bool operator==(const StatusRow&, const StatusRow&) = default;
};

// Error details are wrapped to this many characters per line and this many lines.
inline constexpr int kStatusDetailLineLength = 50;
inline constexpr int kStatusDetailMaxLines = 4;

// The presenter application's row: none with Google Slides chosen or when the
// last poll succeeded.
std::optional<StatusRow> presenterStatusRow(PresenterAppType chosen, const PresenterFetchState& state);
// The Wi-Fi transport's row, from its entry in `states` (none without an entry).
std::optional<StatusRow> wifiStatusRow(const std::map<TransportType, TransportState>& states);
// The Bluetooth transport's row, from its entry in `states` (none without an entry).
std::optional<StatusRow> bluetoothStatusRow(const std::map<TransportType, TransportState>& states);

// The row's text: the localised key, followed directly by the wrapped detail
// when there is one (any separator belongs to the localised text).
std::string statusRowMessage(const StatusRow& row, const Localize& localize);

// A script error dictionary as text, one "key = value;" per line in braces,
// the way the error reads in the log.
std::string describeErrorDictionary(const PresenterFetchState::ErrorDictionary& dictionary);

}  // namespace vt
