#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/view_models/desktop_launcher.h"

namespace vt::test {

// Records what would have been opened or started; each helper "ends" with
// `exitStatus` at once (none: it could not be started).
class RecordingLauncher final : public DesktopLauncher {
public:
    std::optional<std::vector<std::string>> bluetoothSettings;
    std::vector<std::string> urls;
    std::vector<std::vector<std::string>> launches;
    std::optional<int> exitStatus = 0;
    void openUrl(const std::string& url, LaunchDone done = {}) override {
        urls.push_back(url);
        if (done) done({exitStatus});
    }
    std::optional<std::vector<std::string>> bluetoothSettingsCommand() override { return bluetoothSettings; }
    void launch(const std::vector<std::string>& arguments, LaunchDone done = {}) override {
        launches.push_back(arguments);
        if (done) done({exitStatus});
    }
};

}  // namespace vt::test
