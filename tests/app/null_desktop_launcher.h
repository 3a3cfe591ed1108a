#pragma once

#include "app/view_models/desktop_launcher.h"

namespace vt::test {

// A desktop with nothing installed: every address and tool goes nowhere.
class NullDesktopLauncher final : public DesktopLauncher {
public:
    void openUrl(const std::string&, LaunchDone = {}) override {}
    std::optional<std::vector<std::string>> bluetoothSettingsCommand() override { return std::nullopt; }
    void launch(const std::vector<std::string>&, LaunchDone = {}) override {}
};

}  // namespace vt::test
