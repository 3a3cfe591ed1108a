#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vt {

// How a launched helper program ended: its exit status, or none when it could
// not be started or was killed by a signal.
struct LaunchResult {
    std::optional<int> exitStatus;
    bool succeeded() const { return exitStatus == 0; }
};
// Runs on the main actor once the helper has ended.
using LaunchDone = std::function<void(const LaunchResult&)>;

// Opens addresses and desktop tools for the user. Every launch is an argument
// vector, never a shell string. A helper that fails is logged; `done`, when
// given, hears how it ended. Callable from the main actor.
class DesktopLauncher {
public:
    virtual ~DesktopLauncher() = default;
    virtual void openUrl(const std::string& url, LaunchDone done = {}) = 0;
    // The desktop's Bluetooth settings, when one is installed.
    virtual std::optional<std::vector<std::string>> bluetoothSettingsCommand() = 0;
    virtual void launch(const std::vector<std::string>& arguments, LaunchDone done = {}) = 0;
};

}  // namespace vt
