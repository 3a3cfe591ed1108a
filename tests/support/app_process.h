#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "support/wait.h"

namespace vt::test {

bool isProgramInPath(const std::string& program);

// A program started with an environment of its own, output discarded (or both
// streams appended to `output`); killed and reaped with the object unless it has ended.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                 const std::optional<std::filesystem::path>& output = std::nullopt);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The wait status once the process has ended within the time, else none.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout = kWaitTimeout);

private:
    pid_t pid_ = -1;
};

// The application's environment: the X display, the XDG folders below `home`,
// the xcb platform, no session bus, the caller's PATH and its sanitizer options.
std::vector<std::string> applicationEnvironment(const std::string& display, const std::filesystem::path& home);

// The application's data folder below `home` (as applicationEnvironment() sets it).
std::filesystem::path applicationDataFolder(const std::filesystem::path& home);

// Every message of the application's JSON-lines log files in `dataFolder`, in order.
std::vector<std::string> applicationLogMessages(const std::filesystem::path& dataFolder);

// The first logged message that starts with `prefix`, waiting for it to come.
std::optional<std::string> waitForLogMessage(const std::filesystem::path& dataFolder, const std::string& prefix,
                                             std::chrono::milliseconds timeout = kWaitTimeout);

// The port at the end of a listener's ready line ("... is ready at <ip>:<port>").
std::optional<std::uint16_t> portOfReadyLine(const std::string& line);

inline constexpr const char* kDataListenerReadyPrefix =
    "SocketTransport: Listener for category { ConnectionCategory: Data } is ready at ";
inline constexpr const char* kSlideListenerReadyPrefix =
    "SocketTransport: Listener for category { ConnectionCategory: Slide Images } is ready at ";

}  // namespace vt::test
