#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/view_models/desktop_launcher.h"
#include "core/async/main_actor.h"

namespace vt::platform {

// Opens addresses with xdg-open and starts desktop tools, each from an
// argument vector in a process of its own. A thread of its own waits for the
// process, so its exit status is read (and a failure logged) without blocking
// anyone; `done` is posted to the main actor.
class XdgDesktopLauncher final : public DesktopLauncher {
public:
    // `main` receives the completions (none: they run on the waiting thread,
    // for tests); `findProgram` looks a program up in PATH.
    explicit XdgDesktopLauncher(MainActor* main = nullptr,
                                std::function<bool(const std::string&)> findProgram = &isProgramInPath);

    ~XdgDesktopLauncher() override;
    XdgDesktopLauncher(const XdgDesktopLauncher&) = delete;
    XdgDesktopLauncher& operator=(const XdgDesktopLauncher&) = delete;

    void openUrl(const std::string& url, LaunchDone done = {}) override;
    std::optional<std::vector<std::string>> bluetoothSettingsCommand() override;
    void launch(const std::vector<std::string>& arguments, LaunchDone done = {}) override;

    static bool isProgramInPath(const std::string& name);

private:
    // Where completions go; emptied when the launcher goes away, so a helper
    // that outlives it (a browser xdg-open waits for) reports to no one.
    struct Delivery {
        std::mutex mutex;
        MainActor* main = nullptr;
        bool open = true;
    };

    std::shared_ptr<Delivery> delivery_ = std::make_shared<Delivery>();
    std::function<bool(const std::string&)> findProgram_;
};

}  // namespace vt::platform
