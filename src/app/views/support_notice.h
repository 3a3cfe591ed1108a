#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/view_models/desktop_launcher.h"

class QDialog;

namespace vt {

// Shown when no program took the support mail: the support address and the
// bundle's path, both selectable, and a button that opens the bundle's folder.
// Opened, never run in a nested event loop.
QDialog* showSupportNotice(const std::string& address, const std::optional<std::filesystem::path>& bundle,
                           std::shared_ptr<DesktopLauncher> launcher);

}  // namespace vt
