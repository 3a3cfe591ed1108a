#pragma once

#include <map>
#include <memory>

#include "app/view_models/support_mail.h"
#include "app/views/window_manager.h"
#include "core/async/main_actor.h"
#include "core/desktop/desktop_launcher.h"

namespace vt {

// The contents of the paired-devices and about windows, made when the window
// manager first opens them.
std::map<WindowType, WindowManager::Factory> appWindowFactories(MainActor& main,
                                                                std::shared_ptr<DesktopLauncher> launcher);

// The support mail as the application sends it: xdg-email when installed, the
// desktop's file manager over D-Bus and a mailto: link otherwise.
std::shared_ptr<SupportMail> makeSupportMail(MainActor& main, UserDefaults& defaults,
                                             std::shared_ptr<PermissionProvider> permissions,
                                             std::shared_ptr<DesktopLauncher> launcher);

}  // namespace vt
