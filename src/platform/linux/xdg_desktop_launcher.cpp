#include "platform/linux/xdg_desktop_launcher.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <filesystem>
#include <sstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/log.h"

namespace vt::platform {

XdgDesktopLauncher::XdgDesktopLauncher(MainActor* main, std::function<bool(const std::string&)> findProgram)
    : findProgram_(std::move(findProgram)) {
    delivery_->main = main;
}

XdgDesktopLauncher::~XdgDesktopLauncher() {
    std::lock_guard lock(delivery_->mutex);
    delivery_->open = false;
}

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

void XdgDesktopLauncher::openUrl(const std::string& url, LaunchDone done) {
    launch({"xdg-open", url}, std::move(done));
}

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

void XdgDesktopLauncher::launch(const std::vector<std::string>& arguments, LaunchDone done) {
    if (arguments.empty()) return;
    auto finish = [delivery = delivery_, done = std::move(done)](LaunchResult result) mutable {
        if (!done) return;
        {
            std::lock_guard lock(delivery->mutex);
            if (!delivery->open) return;
            if (delivery->main) {
                delivery->main->post([done = std::move(done), result] { done(result); });
                return;
            }
        }
        done(result);
    };
    std::vector<char*> argv;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto& program = arguments.front();
    pid_t child = 0;
    // posix_spawnp reports a program that cannot be run as an error of its own.
    if (const int error = ::posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ); error != 0) {
        LogChannel::general().log(AppLogLevel::error,
                                  "XdgDesktopLauncher: Failed to start " + program + ": " + std::strerror(error));
        finish({});
        return;
    }
    std::thread([child, program, finish = std::move(finish)]() mutable {
        int status = 0;
        pid_t waited = 0;
        while ((waited = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
        }
        LaunchResult result;
        if (waited == child && WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
        if (!result.succeeded()) {
            LogChannel::general().log(
                AppLogLevel::error,
                "XdgDesktopLauncher: " + program +
                    (result.exitStatus ? " failed with exit status " + std::to_string(*result.exitStatus)
                                       : std::string(" ended without an exit status")));
        }
        finish(result);
    }).detach();
}

}  // namespace vt::platform
