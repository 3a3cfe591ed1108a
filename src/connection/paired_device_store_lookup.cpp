#include "connection/paired_device_store_lookup.h"

#include "connection/paired_device_store.h"

namespace vt {

PairedDeviceLookup::FetchResult PairedDeviceStoreLookup::fetchPairedDeviceIds() {
    auto fetched = store_.fetchAllDevices();
    if (const auto* error = std::get_if<StoreError>(&fetched)) return error->description;
    std::vector<std::optional<Uuid>> ids;
    for (const auto& device : std::get<std::vector<Device>>(fetched)) ids.push_back(device.uuid);
    return ids;
}

void PairedDeviceStoreLookup::savePairedDevice(const Uuid& deviceId, const std::optional<std::string>& name,
                                               std::string_view unknownName) {
    vt::savePairedDevice(store_, deviceId, name, unknownName);
}

PairedDeviceLookup::ObserverToken PairedDeviceStoreLookup::addChangeObserver(std::function<void()> observer) {
    return store_.addObserver(std::move(observer));
}

void PairedDeviceStoreLookup::removeChangeObserver(ObserverToken token) { store_.removeObserver(token); }

}  // namespace vt
