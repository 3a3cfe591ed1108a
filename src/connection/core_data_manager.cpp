#include "connection/core_data_manager.h"

#include "core/log.h"
#include "core/standard_folders.h"

namespace vt {

namespace {

const std::filesystem::path& loggedLoadStart(const std::filesystem::path& folder) {
    LogChannel::general().log(AppLogLevel::information, "CoreDataManager: Loading CoreData persistent stores");
    return folder;
}

}  // namespace

CoreDataManager& CoreDataManager::shared() {
    // Never destroyed: the store stays open for the whole process.
    static auto* instance = new CoreDataManager(folders::applicationSupportDirectory());
    return *instance;
}

CoreDataManager::CoreDataManager(const std::filesystem::path& folder) : store_(loggedLoadStart(folder)) {
    const auto& log = LogChannel::general();
    if (const auto& error = store_.loadError()) {
        log.log(AppLogLevel::error,
                "CoreDataManager: Failed to load CoreData persistent stores: " + error->description);
    } else {
        log.log(AppLogLevel::information, "CoreDataManager: Loaded CoreData persistent stores");
    }
}

}  // namespace vt
