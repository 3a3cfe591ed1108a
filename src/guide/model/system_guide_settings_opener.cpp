/*
 * Passes the two settings links to the desktop launcher; the result says whether there was
 * something to launch, not whether it opened.
 */
#include "guide/model/system_guide_settings_opener.h"

#include "app/product.h"

namespace vt {

bool SystemGuideSettingsOpener::openAccessibilitySettings() {
    launcher_->openUrl(product::kHelpPage);
    return true;
}

bool SystemGuideSettingsOpener::openBluetoothSettings() {
    const auto command = launcher_->bluetoothSettingsCommand();
    if (!command) return false;
    launcher_->launch(*command);
    return true;
}

}  // namespace vt
