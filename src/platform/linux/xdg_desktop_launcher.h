#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/view_models/desktop_launcher.h"

namespace vt::platform {

// Opens addresses with xdg-open and starts desktop tools, each from an
// argument vector in a process of its own that is never waited for.
class XdgDesktopLauncher final : public DesktopLauncher {
public:
    // `findProgram` looks a program up in PATH; tests give their own.
    explicit XdgDesktopLauncher(std::function<bool(const std::string&)> findProgram = &isProgramInPath);

    void openUrl(const std::string& url) override;
    std::optional<std::vector<std::string>> bluetoothSettingsCommand() override;
    void launch(const std::vector<std::string>& arguments) override;

    static bool isProgramInPath(const std::string& name);

private:
    std::function<bool(const std::string&)> findProgram_;
};

}  // namespace vt::platform
