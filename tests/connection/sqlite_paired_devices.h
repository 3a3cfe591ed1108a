#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "connection/paired_device_lookup.h"

namespace vt::test {

// The SQLite paired-device store as device authorisation sees it, opened in a
// folder, with what a test needs to look into it. Kept apart from the store's
// header so a test can use it beside the connection manager's headers.
struct SqlitePairedDevices {
    using Record = std::pair<std::optional<Uuid>, std::optional<std::string>>;

    std::shared_ptr<PairedDeviceLookup> lookup;
    std::function<std::vector<Record>()> records;
    // As the paired-devices window's "delete all" does.
    std::function<void()> deleteAll;
};

SqlitePairedDevices openSqlitePairedDevices(const std::filesystem::path& folder);

}  // namespace vt::test
