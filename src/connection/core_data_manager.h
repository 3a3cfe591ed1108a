#pragma once

#include <filesystem>

#include "connection/paired_device_store.h"

namespace vt {

// Opens the paired-device store once per process and hands it out. A store that
// could not be opened is handed out all the same: its reads and writes then
// report the failure to their callers.
class CoreDataManager {
public:
    // The instance over the application's data folder, made on first use on the main actor.
    static CoreDataManager& shared();

    // Opens the store in `folder`, logging the outcome.
    explicit CoreDataManager(const std::filesystem::path& folder);

    PairedDeviceStore& persistentStoreContainer() { return store_; }

private:
    PairedDeviceStore store_;
};

}  // namespace vt
