#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "core/types.h"
#include "transport/wifi/network_platform.h"
#include "transport/wifi/path_monitor.h"

namespace vt {

// One interface of the network path.
struct NetworkInterfaceDescriptor {
    std::string name;
    NetworkInterfaceKind kind = NetworkInterfaceKind::other;
    bool isUsedByCurrentPath = false;
    friend bool operator==(const NetworkInterfaceDescriptor&, const NetworkInterfaceDescriptor&) = default;
};

// One address of one interface.
struct NetworkInterfaceAddressRecord {
    std::string interfaceName;
    std::string ipAddress;
    bool isIPv4 = false;
    friend bool operator==(const NetworkInterfaceAddressRecord&, const NetworkInterfaceAddressRecord&) = default;
    friend auto operator<=>(const NetworkInterfaceAddressRecord&, const NetworkInterfaceAddressRecord&) = default;
};

// Turns the interfaces of a path into the ordered options the transport can advertise.
using NetworkInterfaceProvider =
    std::function<std::vector<NetworkInterfaceOption>(const std::vector<NetworkInterfaceDescriptor>&)>;

// Natural text order: letters without regard to case, digit runs by numeric
// value (en2 before en10). Negative, zero or positive like strcmp.
int naturalCompare(std::string_view a, std::string_view b);

// The path's usable interfaces, one per name, ordered by name.
std::vector<NetworkInterfaceDescriptor> networkInterfaceDescriptors(const NetworkPath& path);

// The addresses of the described interfaces from the system list; reads the
// list only when there is at least one descriptor.
std::vector<NetworkInterfaceAddressRecord> interfaceAddressRecords(
    const std::vector<NetworkInterfaceDescriptor>& descriptors, const InterfaceAddressReader& readSystemList);

std::map<std::string, std::vector<NetworkInterfaceAddressRecord>> groupAddressRecordsByInterface(
    const std::vector<NetworkInterfaceAddressRecord>& records);

// One option per described interface that has a usable address (IPv4 preferred),
// in the advertised order: used by the path first, then ethernet, Wi-Fi,
// other, then by name.
std::vector<NetworkInterfaceOption> networkInterfaceOptions(const std::vector<NetworkInterfaceDescriptor>& descriptors,
                                                            const std::vector<NetworkInterfaceAddressRecord>& records);

// The provider the application uses: the descriptors joined with their system addresses.
NetworkInterfaceProvider makeDefaultNetworkInterfaceProvider(InterfaceAddressReader readSystemList);

// The 4 or 16 address bytes of an address text, in network byte order.
struct NetworkingManager {
    static std::optional<Bytes> ipAddressData(std::string_view text);
};

}  // namespace vt
