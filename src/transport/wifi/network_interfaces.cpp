#include "transport/wifi/network_interfaces.h"

#include <algorithm>
#include <asio/ip/address_v4.hpp>
#include <asio/ip/address_v6.hpp>
#include <cctype>
#include <set>

#include "core/log.h"
#include "core/text.h"

namespace vt {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

std::string lowercased(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

NetworkInterfaceKind kindOf(NetworkInterfaceType type) {
    switch (type) {
        case NetworkInterfaceType::wiredEthernet: return NetworkInterfaceKind::ethernet;
        case NetworkInterfaceType::wifi: return NetworkInterfaceKind::wifi;
        default: return NetworkInterfaceKind::other;
    }
}

// Peer-to-peer and companion-link interfaces a phone on the local network cannot reach.
bool isSkippedInterface(const PathInterface& interface) {
    if (interface.type == NetworkInterfaceType::loopback) return true;
    if (interface.name == "lo0") return true;
    const auto lower = lowercased(interface.name);
    for (const char* prefix : {"awdl", "llw", "ap", "p2p"})
        if (startsWith(lower, prefix)) return true;
    return false;
}

bool isUsableAddress(const NetworkInterfaceAddressRecord& record) {
    if (record.isIPv4) return record.ipAddress != "0.0.0.0" && !startsWith(record.ipAddress, "169.254.");
    const auto lower = lowercased(record.ipAddress);
    return lower != "::" && lower != "::1" && !startsWith(lower, "fe80:");
}

}  // namespace

int naturalCompare(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            // Compare digit runs by value: skip leading zeros, then length, then digits.
            std::size_t si = i, sj = j;
            while (si < a.size() && a[si] == '0') ++si;
            while (sj < b.size() && b[sj] == '0') ++sj;
            std::size_t ei = si, ej = sj;
            while (ei < a.size() && isDigit(a[ei])) ++ei;
            while (ej < b.size() && isDigit(b[ej])) ++ej;
            const auto li = ei - si, lj = ej - sj;
            if (li != lj) return li < lj ? -1 : 1;
            if (const int c = a.substr(si, li).compare(b.substr(sj, lj)); c != 0) return c < 0 ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        const int ca = std::tolower(static_cast<unsigned char>(a[i]));
        const int cb = std::tolower(static_cast<unsigned char>(b[j]));
        if (ca != cb) return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

std::vector<NetworkInterfaceDescriptor> networkInterfaceDescriptors(const NetworkPath& path) {
    std::vector<NetworkInterfaceDescriptor> out;
    for (const auto& interface : path.availableInterfaces) {
        if (isSkippedInterface(interface)) continue;
        const bool used = path.usesInterfaceType(interface.type);
        auto existing = std::find_if(out.begin(), out.end(), [&](const auto& d) { return d.name == interface.name; });
        if (existing != out.end()) {
            if (used) existing->isUsedByCurrentPath = true;
            continue;
        }
        out.push_back({interface.name, kindOf(interface.type), used});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& x, const auto& y) { return naturalCompare(x.name, y.name) < 0; });
    return out;
}

std::vector<NetworkInterfaceAddressRecord> interfaceAddressRecords(
    const std::vector<NetworkInterfaceDescriptor>& descriptors, const InterfaceAddressReader& readSystemList) {
    std::set<std::string> names;
    for (const auto& d : descriptors) names.insert(d.name);
    if (names.empty() || !readSystemList) return {};
    const auto list = readSystemList();
    if (!list || list->empty()) return {};
    std::set<NetworkInterfaceAddressRecord> records;
    for (const auto& entry : *list) {
        if (!names.contains(entry.name) || !entry.hasAddress) continue;
        if (!entry.isUp || !entry.isRunning || entry.isLoopback) continue;
        if (entry.family == SystemInterfaceAddress::Family::other) continue;
        if (!entry.numericHost) continue;
        records.insert(
            {entry.name, sanitizedUtf8(*entry.numericHost), entry.family == SystemInterfaceAddress::Family::ipv4});
    }
    return {records.begin(), records.end()};
}

std::map<std::string, std::vector<NetworkInterfaceAddressRecord>> groupAddressRecordsByInterface(
    const std::vector<NetworkInterfaceAddressRecord>& records) {
    std::map<std::string, std::vector<NetworkInterfaceAddressRecord>> out;
    for (const auto& r : records) out[r.interfaceName].push_back(r);
    return out;
}

std::vector<NetworkInterfaceOption> networkInterfaceOptions(const std::vector<NetworkInterfaceDescriptor>& descriptors,
                                                            const std::vector<NetworkInterfaceAddressRecord>& records) {
    const auto grouped = groupAddressRecordsByInterface(records);
    std::vector<NetworkInterfaceOption> options;
    for (const auto& descriptor : descriptors) {
        const auto found = grouped.find(descriptor.name);
        if (found == grouped.end()) continue;
        std::vector<NetworkInterfaceAddressRecord> usable;
        for (const auto& r : found->second)
            if (isUsableAddress(r)) usable.push_back(r);
        if (usable.empty()) continue;
        std::stable_sort(usable.begin(), usable.end(), [](const auto& x, const auto& y) {
            if (x.isIPv4 != y.isIPv4) return x.isIPv4;
            return naturalCompare(x.ipAddress, y.ipAddress) < 0;
        });
        options.push_back({descriptor.name, descriptor.kind, usable.front().ipAddress, descriptor.isUsedByCurrentPath});
    }
    std::stable_sort(options.begin(), options.end(), [](const auto& x, const auto& y) {
        if (x.isUsedByCurrentPath != y.isUsedByCurrentPath) return x.isUsedByCurrentPath;
        if (x.kind != y.kind) return static_cast<int>(x.kind) < static_cast<int>(y.kind);
        return naturalCompare(x.interfaceName, y.interfaceName) < 0;
    });
    return options;
}

NetworkInterfaceProvider makeDefaultNetworkInterfaceProvider(InterfaceAddressReader readSystemList) {
    return [read = std::move(readSystemList)](const std::vector<NetworkInterfaceDescriptor>& descriptors) {
        return networkInterfaceOptions(descriptors, interfaceAddressRecords(descriptors, read));
    };
}

std::optional<Bytes> NetworkingManager::ipAddressData(std::string_view text) {
    // A zone suffix ("%en0") names a link, not an address a phone can use.
    if (!text.empty() && text.find('%') == std::string_view::npos) {
        const std::string owned(text);
        std::error_code ec;
        const auto v4 = asio::ip::make_address_v4(owned.c_str(), ec);
        if (!ec) {
            const auto b = v4.to_bytes();
            return Bytes(b.begin(), b.end());
        }
        const auto v6 = asio::ip::make_address_v6(owned.c_str(), ec);
        if (!ec) {
            const auto b = v6.to_bytes();
            return Bytes(b.begin(), b.end());
        }
    }
    LogChannel::network().log(AppLogLevel::error,
                              "NetworkingManager: Failed to convert ip string '" + std::string(text) + "' to Data");
    return std::nullopt;
}

}  // namespace vt
