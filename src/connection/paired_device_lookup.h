#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/uuid.h"

namespace vt {

// What device authorisation needs of the paired-device store. Main actor only.
class PairedDeviceLookup {
public:
    using ObserverToken = std::uint64_t;
    // The identifier of every stored phone in the store's order (none for a record
    // that has no identifier), or the text of the error that kept them from being read.
    using FetchResult = std::variant<std::vector<std::optional<Uuid>>, std::string>;

    virtual ~PairedDeviceLookup() = default;

    virtual FetchResult fetchPairedDeviceIds() = 0;
    // Stores the phone under `name`, or `unknownName` when it sent none, unless it
    // is stored already. Logs the outcome; a failure leaves the store as it was.
    virtual void savePairedDevice(const Uuid& deviceId, const std::optional<std::string>& name,
                                  std::string_view unknownName) = 0;
    // `observer` runs after every committed change of the stored phones.
    virtual ObserverToken addChangeObserver(std::function<void()> observer) = 0;
    virtual void removeChangeObserver(ObserverToken token) = 0;
};

}  // namespace vt
