// The socket transport's network interface list and the user's interface choice.
#include "core/log.h"
#include "transport/wifi/socket_transport.h"

namespace vt {

namespace {

const LogChannel& log() { return LogChannel::network(); }

}  // namespace

std::optional<NetworkInterfaceOption> SocketTransport::advertisedNetworkInterface() const {
    if (!selectedNetworkInterface_) return std::nullopt;
    for (const auto& option : networkInterfaceOptions_)
        if (option.interfaceName == selectedNetworkInterface_->interfaceName) return option;
    return std::nullopt;
}

NetworkInterfaceSelectionState SocketTransport::currentSelectionState() const {
    return {networkInterfaceOptions_, selectedNetworkInterface_, advertisedNetworkInterface().has_value()};
}

asio::awaitable<NetworkInterfaceSelectionState> SocketTransport::networkInterfaceSelectionState() {
    auto body = [self = shared_from_this()]() -> asio::awaitable<NetworkInterfaceSelectionState> {
        co_return self->currentSelectionState();
    };
    co_return co_await onActor(std::move(body));
}

asio::awaitable<void> SocketTransport::updateAdvertisedInterface(std::vector<NetworkInterfaceOption> options) {
    const auto previous = currentSelectionState();
    const auto advertisedBefore = advertisedNetworkInterface();
    const auto previousAddress = advertisedBefore ? std::optional(advertisedBefore->ipAddress) : std::nullopt;

    networkInterfaceOptions_ = std::move(options);
    if (manuallySelectedNetworkInterfaceID_) {
        // No fall-back to the automatic choice: the user's interface stays chosen while it is away.
        for (const auto& option : networkInterfaceOptions_) {
            if (option.interfaceName == *manuallySelectedNetworkInterfaceID_) {
                selectedNetworkInterface_ = option;
                break;
            }
        }
    } else {
        selectedNetworkInterface_ = networkInterfaceOptions_.empty()
                                        ? std::nullopt
                                        : std::optional(networkInterfaceOptions_.front());
    }
    const auto advertisedNow = advertisedNetworkInterface();
    const auto newAddress = advertisedNow ? std::optional(advertisedNow->ipAddress) : std::nullopt;

    co_await refreshNetworkInterfaces(previous);
    if (previousAddress == newAddress) co_return;

    // Read again: the report above may have let another change in.
    if (const auto advertised = advertisedNetworkInterface()) {
        log().log(AppLogLevel::information, std::string("SocketTransport: Advertised network interface changed; mode=") +
                                                (manuallySelectedNetworkInterfaceID_ ? "manual" : "automatic") +
                                                "; interface=" + advertised->interfaceName +
                                                "; ip=" + advertised->ipAddress);
    } else if (selectedNetworkInterface_) {
        log().log(AppLogLevel::warning, "SocketTransport: Selected network interface became unavailable; interface=" +
                                            selectedNetworkInterface_->interfaceName);
    }
    co_await updateAllAddresses();
}

asio::awaitable<void> SocketTransport::selectNetworkInterface(std::string interfaceName) {
    auto body = [self = shared_from_this(), interfaceName = std::move(interfaceName)]() -> asio::awaitable<void> {
        co_await self->selectNetworkInterfaceOnActor(interfaceName);
    };
    co_await onActor(std::move(body));
}

asio::awaitable<void> SocketTransport::selectNetworkInterfaceOnActor(std::string interfaceName) {
    std::optional<NetworkInterfaceOption> chosen;
    for (const auto& option : networkInterfaceOptions_) {
        if (option.interfaceName == interfaceName) {
            chosen = option;
            break;
        }
    }
    if (!chosen) {
        log().log(AppLogLevel::warning,
                  "SocketTransport: Ignoring unavailable network interface selection; interface=" + interfaceName);
        co_return;
    }
    const auto previous = currentSelectionState();
    const auto advertisedBefore = advertisedNetworkInterface();
    const auto previousAddress = advertisedBefore ? std::optional(advertisedBefore->ipAddress) : std::nullopt;

    manuallySelectedNetworkInterfaceID_ = interfaceName;
    selectedNetworkInterface_ = chosen;
    log().log(AppLogLevel::information, "SocketTransport: User selected network interface; interface=" + interfaceName +
                                            "; ip=" + chosen->ipAddress);
    co_await refreshNetworkInterfaces(previous);
    if (previousAddress != chosen->ipAddress) co_await updateAllAddresses();
}

asio::awaitable<void> SocketTransport::refreshNetworkInterfaces(NetworkInterfaceSelectionState previous) {
    auto current = currentSelectionState();
    if (current == previous) co_return;
    std::string list;
    for (const auto& option : current.options) {
        if (!list.empty()) list += ",";
        list += option.interfaceName + "=" + option.ipAddress;
    }
    log().log(AppLogLevel::information,
              "SocketTransport: Network interface list changed; options=[" + list +
                  "]; selected=" + (current.selectedOption ? current.selectedOption->interfaceName : "none") +
                  "; available=" + (current.isSelectedOptionAvailable ? "true" : "false"));
    if (auto d = socketDelegate()) co_await d->socketTransportDidUpdateNetworkInterfaces(std::move(current));
}

}  // namespace vt
