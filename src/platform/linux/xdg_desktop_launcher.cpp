#include "platform/linux/xdg_desktop_launcher.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "core/log.h"

namespace vt::platform {

XdgDesktopLauncher::XdgDesktopLauncher(std::function<bool(const std::string&)> findProgram)
    : findProgram_(std::move(findProgram)) {}

bool XdgDesktopLauncher::isProgramInPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::stringstream folders(path);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (folder.empty()) continue;
        const auto candidate = std::filesystem::path(folder) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
    }
    return false;
}

void XdgDesktopLauncher::openUrl(const std::string& url) { launch({"xdg-open", url}); }

std::optional<std::vector<std::string>> XdgDesktopLauncher::bluetoothSettingsCommand() {
    // The Bluetooth settings of the common desktops, in the order they are tried.
    static const std::vector<std::vector<std::string>> candidates = {
        {"gnome-control-center", "bluetooth"},
        {"systemsettings", "kcm_bluetooth"},
        {"blueman-manager"},
        {"blueberry"},
    };
    for (const auto& command : candidates) {
        if (findProgram_(command.front())) return command;
    }
    return std::nullopt;
}

void XdgDesktopLauncher::launch(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return;
    std::vector<char*> argv;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Double fork: the program is reparented to init, so no child is left to reap.
    const pid_t child = ::fork();
    if (child < 0) {
        LogChannel::general().log(AppLogLevel::error, "XdgDesktopLauncher: Failed to start " + arguments.front());
        return;
    }
    if (child == 0) {
        if (::fork() == 0) {
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace vt::platform
