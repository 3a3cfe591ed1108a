#include "app/paired_devices_source.h"

#include "connection/core_data_manager.h"
#include "connection/paired_device_store_lookup.h"

namespace vt {

std::shared_ptr<PairedDeviceLookup> makeSharedPairedDeviceLookup() {
    return std::make_shared<PairedDeviceStoreLookup>(CoreDataManager::shared().persistentStoreContainer());
}

}  // namespace vt
