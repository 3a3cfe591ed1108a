#include "transport/wifi/network_interface_choice.h"

#include <utility>

namespace vt {

std::optional<NetworkInterfaceOption> NetworkInterfaceChoice::advertised() const {
    if (!selected_) return std::nullopt;
    for (const auto& option : options_)
        if (option.interfaceName == selected_->interfaceName) return option;
    return std::nullopt;
}

std::optional<std::string> NetworkInterfaceChoice::advertisedAddress() const {
    const auto option = advertised();
    return option ? std::optional(option->ipAddress) : std::nullopt;
}

NetworkInterfaceSelectionState NetworkInterfaceChoice::state() const {
    return {options_, selected_, advertised().has_value()};
}

void NetworkInterfaceChoice::update(std::vector<NetworkInterfaceOption> options) {
    options_ = std::move(options);
    if (manualInterfaceName_) {
        for (const auto& option : options_) {
            if (option.interfaceName == *manualInterfaceName_) {
                selected_ = option;
                break;
            }
        }
    } else {
        selected_ = options_.empty() ? std::nullopt : std::optional(options_.front());
    }
}

std::optional<NetworkInterfaceOption> NetworkInterfaceChoice::select(const std::string& interfaceName) {
    for (const auto& option : options_) {
        if (option.interfaceName == interfaceName) {
            manualInterfaceName_ = interfaceName;
            selected_ = option;
            return option;
        }
    }
    return std::nullopt;
}

}  // namespace vt
