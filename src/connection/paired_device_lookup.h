#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/types.h"
#include "core/uuid.h"

namespace vt {

// What device authorisation needs of the paired-device store. Main actor only.
class PairedDeviceLookup {
public:
    using ObserverToken = std::uint64_t;
    // The stored phones in the store's order, or the text of the error that kept them from being read.
    using FetchResult = std::variant<std::vector<Device>, std::string>;

    virtual ~PairedDeviceLookup() = default;

    virtual FetchResult fetchPairedDevices() = 0;
    // True when a record with this identifier is stored; a failed look-up counts as none.
    virtual bool containsDevice(const Uuid& deviceId) = 0;
    // Writes one record; the error text when the write failed (and changed nothing).
    virtual std::optional<std::string> insertDevice(const Device& device) = 0;
    // `observer` runs after every committed change of the stored phones.
    virtual ObserverToken addChangeObserver(std::function<void()> observer) = 0;
    virtual void removeChangeObserver(ObserverToken token) = 0;
};

}  // namespace vt
