#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/view_models/desktop_launcher.h"

namespace vt::test {

// Records what would have been opened or started.
class RecordingLauncher final : public DesktopLauncher {
public:
    std::optional<std::vector<std::string>> bluetoothSettings;
    std::vector<std::string> urls;
    std::vector<std::vector<std::string>> launches;
    void openUrl(const std::string& url) override { urls.push_back(url); }
    std::optional<std::vector<std::string>> bluetoothSettingsCommand() override { return bluetoothSettings; }
    void launch(const std::vector<std::string>& arguments) override { launches.push_back(arguments); }
};

}  // namespace vt::test
