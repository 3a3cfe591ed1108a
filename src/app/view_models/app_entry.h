#pragma once

#include <functional>
#include <memory>

#include "app/view_models/connection_view_model.h"
#include "core/user_defaults.h"
#include "presentation/permission_provider.h"

namespace vt {

// Registers the settings every part of the application reads, in one call; a
// stored value always wins over these.
void registerApplicationDefaults(UserDefaults& defaults);

// The application's own reactions: the guide check when the menu is shown, and
// system sleep and wake turned into operations of the connection lifecycle.
// Main actor only.
class AppEntry {
public:
    AppEntry(UserDefaults& defaults, std::shared_ptr<PermissionProvider> permissions, std::function<void()> openGuide,
             std::weak_ptr<ConnectionViewModel> connection);

    // Opens the guide unless onboarding is complete and both permissions hold;
    // the checks stop at the first that fails.
    void openGuideIfNeeded();
    void handleWillSleep();
    void handleDidWake();

private:
    UserDefaults& defaults_;
    std::shared_ptr<PermissionProvider> permissions_;
    std::function<void()> openGuide_;
    std::weak_ptr<ConnectionViewModel> connection_;
};

}  // namespace vt
