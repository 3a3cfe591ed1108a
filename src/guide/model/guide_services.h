#pragma once

#include "presentation/permission_provider.h"

namespace vt {

// What the guide asks about the two permissions. The application's provider is
// the one presentation control and the start-up check use, so all three agree.
using GuidePermissionProviding = PermissionProvider;

// Brings the guide window to the front (restoring it when minimised); logs a
// warning when there is no guide window. Main thread only.
class GuideWindowActivating {
public:
    virtual ~GuideWindowActivating() = default;
    virtual void activateGuideWindow() = 0;
};

// Closes the guide window as the application, not as the user: the close
// does not quit the application. Logs a warning when there is no guide window.
// Main thread only.
class GuideWindowClosing {
public:
    virtual ~GuideWindowClosing() = default;
    virtual void closeGuideWindow() = 0;
};

// The permissions page's two settings links. Each answers whether something
// could be opened; the guide logs the failure when nothing could. Whether the
// opened program then succeeds is not reported. Main thread only.
class GuideSettingsOpening {
public:
    virtual ~GuideSettingsOpening() = default;
    virtual bool openAccessibilitySettings() = 0;
    virtual bool openBluetoothSettings() = 0;
};

}  // namespace vt
