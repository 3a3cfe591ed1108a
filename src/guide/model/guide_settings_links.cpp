/*
 * Carries out the permissions page's two links and reports whether there was something to open,
 * choosing the accessibility route from the permission state read at the click.
 */
#include "guide/model/guide_settings_links.h"

#include "app/product.h"
#include "app/view_models/desktop_launcher.h"
#include "guide/model/accessibility_step.h"

namespace vt {

bool GuideSettingsLinks::openAccessibilitySettings() {
    switch (accessibilityStepFor(permissions_->accessibilityState()).action) {
        case AccessibilityStep::Action::startPortalSession: return permissions_->requestAccessibility();
        case AccessibilityStep::Action::none: return true;  // the desktop's dialog is already up
        // Leaves the switch for the launcher path below; the other two routes work without a
        // launcher.
        case AccessibilityStep::Action::openHelpPage: break;
    }
    if (!launcher_) return false;
    launcher_->openUrl(product::kHelpPage);
    return true;
}

bool GuideSettingsLinks::openBluetoothSettings() {
    if (!launcher_) return false;
    const auto command = launcher_->bluetoothSettingsCommand();
    if (!command) return false;
    launcher_->launch(*command);
    return true;
}

}  // namespace vt
