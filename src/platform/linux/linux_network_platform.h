#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/async/task.h"
#include "transport/wifi/network_interfaces.h"
#include "transport/wifi/network_platform.h"

namespace vt {

// The Wi-Fi transport's platform on Linux: asio TCP listeners and connections,
// an rtnetlink path monitor, getifaddrs for the interface addresses.
class LinuxNetworkPlatform final : public NetworkPlatform {
public:
    struct Options {
        // Listeners accept on every address; tests bind to loopback only.
        std::string bindAddress = "::";
        // Where an IPv6 bind address cannot be listened on (a kernel booted without
        // IPv6), the listener uses this one instead; empty for no second attempt.
        std::string ipv4FallbackAddress = "0.0.0.0";
        std::filesystem::path sysClassNet = "/sys/class/net";
        // Link and address changes come in bursts (DHCP, roaming); one path per burst.
        std::chrono::milliseconds pathCoalescingDelay{200};
        // The pause before a listener accepts again after a failed accept; tests put
        // a manual clock here. Unset: the steady clock.
        Sleep acceptRetrySleep;
    };

    explicit LinuxNetworkPlatform(const asio::any_io_executor& executor) : LinuxNetworkPlatform(executor, Options{}) {}
    LinuxNetworkPlatform(const asio::any_io_executor& executor, Options options);

    std::shared_ptr<PathMonitor> makePathMonitor() override;
    ListenerCreation makeListener(const ListenerParameters& parameters) override;

private:
    asio::any_io_executor executor_;
    Options options_;
};

// A peer's endpoint as logs show it: "a.b.c.d:port", "[v6]:port". An IPv4 peer of
// a dual-stack listener arrives v4-mapped (::ffff:a.b.c.d) and is written as the
// IPv4 address it is.
std::string peerEndpointText(const asio::ip::tcp::endpoint& endpoint);

// A name from the kernel never holds a slash, but it becomes a path component
// below /sys: true when it names exactly one entry there.
bool isSafeInterfaceName(const std::string& name);

// The kind of a Linux network interface: wifi when the kernel exposes a wireless
// phy, wired Ethernet only for a physical device (bridges, veth, tun and docker
// interfaces have no device link), loopback by its flag.
NetworkInterfaceType classifyLinuxInterface(const std::string& name, bool isLoopback,
                                            const std::filesystem::path& sysClassNet);

// Whether an interface sits on real hardware: a device link (wired or Wi-Fi), or a
// lower device that has one (a bridge, bond or VLAN over a physical port).
// docker0, virbr*, veth*, tun* and dummy interfaces do not.
bool isBackedByPhysicalDevice(const std::string& name, const std::filesystem::path& sysClassNet);

// The path of an interface address list and the interfaces that carry a default
// route. It is satisfied only when an interface backed by a physical device has
// an address a phone can reach: virtual interfaces alone do not reach a phone.
NetworkPath linuxNetworkPath(const std::vector<SystemInterfaceAddress>& addresses,
                             const std::set<std::string>& defaultRouteInterfaces,
                             const std::filesystem::path& sysClassNet);

// The current path from the system's interface list and default routes.
NetworkPath readLinuxNetworkPath(const std::filesystem::path& sysClassNet);

// The system's interface address list through getifaddrs; none when it cannot be read.
std::optional<std::vector<SystemInterfaceAddress>> readSystemInterfaceAddresses();

// The provider the application gives the socket transport: the path's
// interfaces joined with their addresses from getifaddrs.
NetworkInterfaceProvider makeLinuxNetworkInterfaceProvider();

}  // namespace vt
