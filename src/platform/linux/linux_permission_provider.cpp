#include "platform/linux/linux_permission_provider.h"

#include "platform/linux/xtest_input_injector.h"

namespace vt::platform {

bool LinuxPermissionProvider::isAccessibilityTrusted() {
    if (trusted_.load()) return true;
    const bool available = XTestInputInjector::isAvailable(displayName_);
    if (available) trusted_.store(true);
    return available;
}

}  // namespace vt::platform
