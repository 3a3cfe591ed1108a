#include "app/view_models/pairing_popover_model.h"

#include <algorithm>

namespace vt {

namespace {

std::optional<TransportState> networkEntry(const std::map<TransportType, TransportState>& states) {
    const auto found = states.find(TransportType::network);
    if (found == states.end()) return std::nullopt;
    return found->second;
}

const char* kindKey(NetworkInterfaceKind kind) {
    switch (kind) {
        case NetworkInterfaceKind::ethernet: return "network_interface_ethernet";
        case NetworkInterfaceKind::wifi: return "network_interface_wifi";
        case NetworkInterfaceKind::other: return "network_interface_other";
    }
    return "network_interface_other";
}

constexpr const char* kEmDashSeparator = " \u2014 ";

}  // namespace

std::optional<PopoverStatusCard> popoverStatusCard(PopoverContent content) {
    switch (content) {
        case PopoverContent::permissionCard: return PopoverStatusCard{"wifi_permission_missing", "lock.shield"};
        case PopoverContent::notSupportedCard: return PopoverStatusCard{"wifi_not_supported", "wifi.slash"};
        default: return std::nullopt;
    }
}

PopoverContent popoverContent(const std::map<TransportType, TransportState>& states, bool hasImage) {
    if (const auto network = networkEntry(states)) {
        switch (network->kind) {
            case TransportState::Kind::poweredOff: return PopoverContent::wifiOffCard;
            case TransportState::Kind::permissionMissing: return PopoverContent::permissionCard;
            case TransportState::Kind::notSupported: return PopoverContent::notSupportedCard;
            case TransportState::Kind::available:
            case TransportState::Kind::other: break;
        }
    }
    return hasImage ? PopoverContent::qrCode : PopoverContent::error;
}

PopoverCategory popoverCategory(const std::map<TransportType, TransportState>& states, bool hasImage) {
    return {networkEntry(states), hasImage};
}

std::vector<NetworkInterfaceOption> pickerOptions(const std::vector<NetworkInterfaceOption>& options,
                                                  const std::optional<NetworkInterfaceOption>& selected,
                                                  bool isSelectedAvailable) {
    if (!selected || isSelectedAvailable) return options;
    std::vector<NetworkInterfaceOption> rows{*selected};
    std::copy_if(options.begin(), options.end(), std::back_inserter(rows),
                 [&](const NetworkInterfaceOption& o) { return o.interfaceName != selected->interfaceName; });
    return rows;
}

std::string networkInterfaceLabel(const NetworkInterfaceOption& option, bool available, const Localize& localize) {
    auto label =
        localize(kindKey(option.kind)) + " (" + option.interfaceName + ")" + kEmDashSeparator + option.ipAddress;
    if (!available) label += kEmDashSeparator + localize("network_interface_unavailable");
    return label;
}

PickerModel pickerModel(const std::vector<NetworkInterfaceOption>& options,
                        const std::optional<NetworkInterfaceOption>& selected, bool isSelectedAvailable,
                        const Localize& localize) {
    PickerModel model;
    for (const auto& option : pickerOptions(options, selected, isSelectedAvailable)) {
        const bool available = std::any_of(options.begin(), options.end(), [&](const NetworkInterfaceOption& o) {
            return o.interfaceName == option.interfaceName;
        });
        if (selected && option.interfaceName == selected->interfaceName && !model.current)
            model.current = model.rows.size();
        model.rows.push_back({option.interfaceName, networkInterfaceLabel(option, available, localize), available});
    }
    return model;
}

}  // namespace vt
