#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "transport/wifi/path_monitor.h"
#include "transport/wifi/platform_listener.h"

namespace vt {

// One entry of the system's interface address list, as the platform reads it.
struct SystemInterfaceAddress {
    enum class Family : std::uint8_t { ipv4, ipv6, other };

    std::string name;
    bool hasAddress = false;
    bool isUp = false;
    bool isRunning = false;
    bool isLoopback = false;
    Family family = Family::other;
    std::optional<std::string> numericHost;  // none when the address could not be turned into text
};

// What the Wi-Fi transport needs from the operating system.
class NetworkPlatform {
public:
    virtual ~NetworkPlatform() = default;
    virtual std::shared_ptr<PathMonitor> makePathMonitor() = 0;
    virtual ListenerCreation makeListener(const ListenerParameters& parameters) = 0;
};

// Reads the system's interface address list; none when it cannot be read.
using InterfaceAddressReader = std::function<std::optional<std::vector<SystemInterfaceAddress>>()>;

}  // namespace vt
