#include "support/app_process.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vt::test {

bool isProgramInPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!dir.empty() && ::access((std::filesystem::path(dir) / program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

ChildProcess::ChildProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                           const std::optional<std::filesystem::path>& output) {
    std::vector<char*> argv;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string target = output ? output->string() : "/dev/null";
    const int flags = output ? O_WRONLY | O_CREAT | O_APPEND : O_WRONLY;
    posix_spawn_file_actions_addopen(&actions, 1, target.c_str(), flags, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, target.c_str(), flags, 0600);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
    std::optional<int> result;
    waitUntil(
        [&] {
            int status = 0;
            if (pid_ <= 0 || ::waitpid(pid_, &status, WNOHANG) != pid_) return false;
            result = status;
            pid_ = -1;
            return true;
        },
        timeout);
    return result;
}

std::vector<std::string> applicationEnvironment(const std::string& display, const std::filesystem::path& home) {
    std::filesystem::create_directories(home / "runtime");
    std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    std::vector<std::string> environment{
        "DISPLAY=" + display, "XDG_CONFIG_HOME=" + (home / "config").string(),
        "XDG_DATA_HOME=" + (home / "data").string(), "XDG_CACHE_HOME=" + (home / "cache").string(),
        "XDG_RUNTIME_DIR=" + (home / "runtime").string(), "HOME=" + home.string(), "QT_QPA_PLATFORM=xcb",
        // No session bus, and none started for it: libdbus would
        // otherwise fork one (autolaunch) from the application's
        // bus thread, and a forked child of a threaded process can
        // hang for good (it does under the address sanitizer).
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home / "no-session-bus").string(),
        std::string("PATH=") + (path ? path : "/usr/bin:/bin")};
    // Under a sanitizer the application is built with it too: without the test's
    // options (suppressions above all) it would fail on the libraries' own leaks.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
        if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
    return environment;
}

std::filesystem::path applicationDataFolder(const std::filesystem::path& home) {
    return home / "data" / "vantorelle-desktop";
}

std::vector<std::string> applicationLogMessages(const std::filesystem::path& dataFolder) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dataFolder / "Logs", ec))
        if (entry.path().extension() == ".jsonl") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::vector<std::string> messages;
    for (const auto& file : files) {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            const auto record = nlohmann::json::parse(line, nullptr, false);
            if (!record.is_discarded() && record.contains("message") && record["message"].is_string())
                messages.push_back(record["message"].get<std::string>());
        }
    }
    return messages;
}

std::optional<std::string> waitForLogMessage(const std::filesystem::path& dataFolder, const std::string& prefix,
                                             std::chrono::milliseconds timeout) {
    std::optional<std::string> found;
    waitUntil(
        [&] {
            for (const auto& m : applicationLogMessages(dataFolder)) {
                if (m.rfind(prefix, 0) == 0) {
                    found = m;
                    return true;
                }
            }
            return false;
        },
        timeout);
    return found;
}

std::optional<std::uint16_t> portOfReadyLine(const std::string& line) {
    const auto colon = line.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    try {
        const auto port = std::stoul(line.substr(colon + 1));
        if (port == 0 || port > 65535) return std::nullopt;
        return static_cast<std::uint16_t>(port);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace vt::test
