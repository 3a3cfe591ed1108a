#pragma once

#include <memory>

#include "core/desktop/desktop_launcher.h"
#include "guide/model/guide_services.h"

namespace vt {

// The permissions page's settings links on this desktop. Bluetooth opens the
// desktop's Bluetooth tool when one is installed. Accessibility has no
// settings page on an X11 session (an X server with XTEST is all it takes), so
// it opens the product's help page, which explains what is needed.
class SystemGuideSettingsOpener final : public GuideSettingsOpening {
public:
    explicit SystemGuideSettingsOpener(std::shared_ptr<DesktopLauncher> launcher)
        : launcher_(std::move(launcher)) {}

    bool openAccessibilitySettings() override;
    bool openBluetoothSettings() override;

private:
    std::shared_ptr<DesktopLauncher> launcher_;
};

}  // namespace vt
