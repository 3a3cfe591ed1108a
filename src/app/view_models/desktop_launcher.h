#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vt {

// Opens addresses and desktop tools for the user. Every launch is an argument
// vector, never a shell string; whether the launched program succeeds is not
// reported. Callable from the main actor.
class DesktopLauncher {
public:
    virtual ~DesktopLauncher() = default;
    virtual void openUrl(const std::string& url) = 0;
    // The desktop's Bluetooth settings, when one is installed.
    virtual std::optional<std::vector<std::string>> bluetoothSettingsCommand() = 0;
    virtual void launch(const std::vector<std::string>& arguments) = 0;
};

}  // namespace vt
