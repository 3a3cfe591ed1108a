#include "connection/sqlite_paired_devices.h"

#include <stdexcept>

#include "connection/paired_device_store.h"
#include "connection/paired_device_store_lookup.h"

namespace vt::test {

namespace {

struct Owner {
    explicit Owner(const std::filesystem::path& folder) : store(folder), lookup(store) {}
    PairedDeviceStore store;
    PairedDeviceStoreLookup lookup;
};

}  // namespace

SqlitePairedDevices openSqlitePairedDevices(const std::filesystem::path& folder) {
    auto owner = std::make_shared<Owner>(folder);
    if (owner->store.loadError()) throw std::runtime_error(owner->store.loadError()->description);
    SqlitePairedDevices out;
    out.lookup = std::shared_ptr<PairedDeviceLookup>(owner, &owner->lookup);
    out.records = [owner] {
        std::vector<SqlitePairedDevices::Record> records;
        auto fetched = owner->store.fetchAllDevices();
        if (auto* devices = std::get_if<std::vector<Device>>(&fetched))
            for (const auto& d : *devices) records.emplace_back(d.uuid, d.name);
        return records;
    };
    out.deleteAll = [owner] {
        if (auto error = owner->store.deleteAllDevices()) throw std::runtime_error(error->description);
    };
    return out;
}

}  // namespace vt::test
