// The socket transport's reports of the network interface list and the user's interface choice.
#include "core/log.h"
#include "transport/wifi/socket_transport.h"

namespace vt {

namespace {

const LogChannel& log() { return LogChannel::network(); }

}  // namespace

// The lambda holds a shared_ptr to the transport, so the object stays alive until the awaited read
// has finished.
asio::awaitable<NetworkInterfaceSelectionState> SocketTransport::networkInterfaceSelectionState() {
    auto body = [self = shared_from_this()]() -> asio::awaitable<NetworkInterfaceSelectionState> {
        co_return self->interfaceChoice_.state();
    };
    co_return co_await onActor(std::move(body));
}

asio::awaitable<void> SocketTransport::updateAdvertisedInterface(std::vector<NetworkInterfaceOption> options) {
    const auto previous = interfaceChoice_.state();
    const auto previousAddress = interfaceChoice_.advertisedAddress();
    interfaceChoice_.update(std::move(options));
    // Read before the first co_await, so the comparison below covers this update alone and not a
    // change that slips in while the report is awaited.
    const auto newAddress = interfaceChoice_.advertisedAddress();

    co_await refreshNetworkInterfaces(previous);
    if (previousAddress == newAddress) co_return;

    // Read again: the report above may have let another change in.
    if (const auto advertised = interfaceChoice_.advertised()) {
        log().log(AppLogLevel::information,
                  std::string("SocketTransport: Advertised network interface changed; mode=") +
                      (interfaceChoice_.isManual() ? "manual" : "automatic") +
                      "; interface=" + advertised->interfaceName + "; ip=" + advertised->ipAddress);
    } else if (const auto& selected = interfaceChoice_.selected()) {
        // Reached when nothing is advertised but a selection is still stored; without a selection
        // nothing is logged.
        log().log(AppLogLevel::warning, "SocketTransport: Selected network interface became unavailable; interface=" +
                                            selected->interfaceName);
    }
    // Runs after either branch and also after neither, so losing the last address is passed on
    // too.
    co_await updateAllAddresses();
}

asio::awaitable<void> SocketTransport::selectNetworkInterface(std::string interfaceName) {
    auto body = [self = shared_from_this(), interfaceName = std::move(interfaceName)]() -> asio::awaitable<void> {
        co_await self->selectNetworkInterfaceOnActor(interfaceName);
    };
    co_await onActor(std::move(body));
}

// An unavailable name ends here with a warning, before any report. Picking the interface whose
// address is already advertised skips the address update.
asio::awaitable<void> SocketTransport::selectNetworkInterfaceOnActor(std::string interfaceName) {
    const auto previous = interfaceChoice_.state();
    const auto previousAddress = interfaceChoice_.advertisedAddress();
    const auto chosen = interfaceChoice_.select(interfaceName);
    if (!chosen) {
        log().log(AppLogLevel::warning,
                  "SocketTransport: Ignoring unavailable network interface selection; interface=" + interfaceName);
        co_return;
    }
    log().log(AppLogLevel::information, "SocketTransport: User selected network interface; interface=" + interfaceName +
                                            "; ip=" + chosen->ipAddress);
    co_await refreshNetworkInterfaces(previous);
    if (previousAddress != chosen->ipAddress) co_await updateAllAddresses();
}

// The caller must take the previous state before changing interfaceChoice_, otherwise the two are
// equal and nothing is reported.
asio::awaitable<void> SocketTransport::refreshNetworkInterfaces(NetworkInterfaceSelectionState previous) {
    auto current = interfaceChoice_.state();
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
    // The state is moved away here, so the log line has to be built first. Without a delegate the
    // log is the only report.
    if (auto d = socketDelegate()) co_await d->socketTransportDidUpdateNetworkInterfaces(std::move(current));
}

}  // namespace vt
