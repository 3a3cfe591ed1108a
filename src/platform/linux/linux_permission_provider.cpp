#include "platform/linux/linux_permission_provider.h"

#include "platform/linux/remote_desktop_session.h"
#include "platform/linux/xtest_input_injector.h"

namespace vt::platform {

bool LinuxPermissionProvider::isAccessibilityTrusted() {
    if (session_) return session_->isStarted();
    if (trusted_.load()) return true;
    const bool available = XTestInputInjector::isAvailable(displayName_);
    if (available) trusted_.store(true);
    return available;
}

AccessibilityState LinuxPermissionProvider::accessibilityState() {
    if (session_) return session_->state();
    return PermissionProvider::accessibilityState();
}

bool LinuxPermissionProvider::requestAccessibility() { return session_ && session_->start(); }

}  // namespace vt::platform
