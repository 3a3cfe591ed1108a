#include "app/view_models/app_entry.h"

#include <nlohmann/json.hpp>

#include "app/view_models/main_view_model.h"
#include "app/view_models/window_type.h"
#include "core/log.h"
#include "core/setting_keys.h"

namespace vt {

void registerApplicationDefaults(UserDefaults& defaults) {
    defaults.registerDefaults({
        {setting_keys::kAllowRequests, true},
        {setting_keys::kSelectedProfile, 0},
        {setting_keys::kOnboardingCompleted, false},
        {setting_keys::kSlideImagesPrepared, false},
    });
}

AppEntry::AppEntry(UserDefaults& defaults, std::shared_ptr<PermissionProvider> permissions,
                   std::function<void()> openGuide, std::weak_ptr<ConnectionViewModel> connection)
    : defaults_(defaults),
      permissions_(std::move(permissions)),
      openGuide_(std::move(openGuide)),
      connection_(std::move(connection)) {}

void AppEntry::openGuideIfNeeded() {
    if (defaults_.boolForKey(setting_keys::kOnboardingCompleted) && permissions_->isAccessibilityTrusted() &&
        permissions_->isBluetoothAllowed())
        return;
    LogChannel::permission().log(AppLogLevel::information, "Main: Opening guide");
    if (openGuide_) openGuide_();
}

void AppEntry::handleWillSleep() {
    LogChannel::general().log(AppLogLevel::information,
                              "ConnectionViewModel: System will sleep, stopping connections and observations");
    if (auto connection = connection_.lock()) connection->enqueueLifecycleOperation(connection->stopConnections());
}

void AppEntry::handleDidWake() {
    LogChannel::general().log(AppLogLevel::information,
                              "ConnectionViewModel: System did wake up, starting connections and observations");
    if (auto connection = connection_.lock()) connection->enqueueLifecycleOperation(connection->startConnections());
}

}  // namespace vt
