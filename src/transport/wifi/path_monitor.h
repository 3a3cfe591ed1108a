#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vt {

enum class NetworkInterfaceType : std::uint8_t { wiredEthernet, wifi, cellular, loopback, other };

struct PathInterface {
    std::string name;
    NetworkInterfaceType type = NetworkInterfaceType::other;
    friend bool operator==(const PathInterface&, const PathInterface&) = default;
};

// A snapshot of the network path: whether it is usable, which interfaces it
// has and which interface types carry its traffic.
struct NetworkPath {
    enum class Status : std::uint8_t { satisfied, unsatisfied, requiresConnection };

    Status status = Status::unsatisfied;
    std::vector<PathInterface> availableInterfaces;
    std::vector<NetworkInterfaceType> usedInterfaceTypes;

    bool usesInterfaceType(NetworkInterfaceType type) const;
    // "satisfied", "unsatisfied" or "requiresConnection".
    std::string statusText() const;

    friend bool operator==(const NetworkPath&, const NetworkPath&) = default;
};

// Follows the network path. The handler gets the current path soon after
// start() and again on every change, from a platform thread.
class PathMonitor {
public:
    using UpdateHandler = std::function<void(NetworkPath)>;

    virtual ~PathMonitor() = default;
    virtual void setUpdateHandler(UpdateHandler handler) = 0;
    virtual void start() = 0;
    // Ends the callbacks.
    virtual void cancel() = 0;
    // The latest path at any moment; safe from any thread.
    virtual NetworkPath currentPath() const = 0;
};

}  // namespace vt
