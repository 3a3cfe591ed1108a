#pragma once

#include <memory>

#include "guide/model/guide_services.h"

namespace vt {

class DesktopLauncher;

// The permissions page's two links on Linux. Accessibility: on a Wayland desktop
// with a RemoteDesktop portal it starts the portal session (the desktop asks the
// user); elsewhere it opens the help page, which explains XTEST and the portal.
// Bluetooth: the desktop's Bluetooth tool, when one is installed. Main thread only.
class GuideSettingsLinks final : public GuideSettingsOpening {
public:
    GuideSettingsLinks(std::shared_ptr<PermissionProvider> permissions, std::shared_ptr<DesktopLauncher> launcher)
        : permissions_(std::move(permissions)), launcher_(std::move(launcher)) {}

    bool openAccessibilitySettings() override;
    bool openBluetoothSettings() override;

private:
    std::shared_ptr<PermissionProvider> permissions_;
    std::shared_ptr<DesktopLauncher> launcher_;
};

}  // namespace vt
