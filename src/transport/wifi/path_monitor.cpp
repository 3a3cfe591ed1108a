/*
 * Answers queries on a path snapshot from its own fields, without asking the platform.
 */
#include "transport/wifi/path_monitor.h"

#include <algorithm>

namespace vt {

bool NetworkPath::usesInterfaceType(NetworkInterfaceType type) const {
    return std::find(usedInterfaceTypes.begin(), usedInterfaceTypes.end(), type) != usedInterfaceTypes.end();
}

std::string NetworkPath::statusText() const {
    switch (status) {
        case Status::satisfied: return "satisfied";
        case Status::unsatisfied: return "unsatisfied";
        case Status::requiresConnection: return "requiresConnection";
    }
    // Reached only if status holds a value outside the enumeration's three.
    return "unknown";
}

}  // namespace vt
