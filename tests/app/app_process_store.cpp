#include "app_process_store.h"

#include "connection/paired_device_store.h"

namespace vt::test {

void pairDeviceInStore(const std::filesystem::path& folder, const Uuid& device) {
    std::filesystem::create_directories(folder);
    PairedDeviceStore store(folder);
    savePairedDevice(store, device, std::string("Test Phone"), "unknown");
}

}  // namespace vt::test
