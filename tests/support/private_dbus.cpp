#include "support/private_dbus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

extern char** environ;

namespace vt::test {

PrivateDbus::PrivateDbus(const Options& options) {
    const auto config = dir_ / "bus.conf";
    std::ofstream(config) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" << (dir_ / "bus").string()
                          << R"(</listen>
  <auth>EXTERNAL</auth>
)" << (options.activateSessionServices ? "  <standard_session_servicedirs/>\n" : "")
                          << R"(  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    const std::string configArg = "--config-file=" + config.string();
    const std::string printArg = "--print-address=" + std::to_string(out[1]);
    std::vector<char*> argv{const_cast<char*>("dbus-daemon"),    const_cast<char*>(configArg.c_str()),
                            const_cast<char*>("--nofork"),       const_cast<char*>("--nopidfile"),
                            const_cast<char*>(printArg.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> envp;
    for (const auto& e : options.environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv.data(),
                                options.environment.empty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        throw std::runtime_error("cannot start dbus-daemon");
    }
    // The daemon prints its address once it listens.
    std::string text;
    char buffer[512];
    pollfd p{out[0], POLLIN, 0};
    while (text.find('\n') == std::string::npos && poll(&p, 1, 20'000) == 1) {
        const auto n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    const auto end = text.find('\n');
    if (end == std::string::npos) {
        // The destructor does not run for a constructor that throws: stop the daemon here.
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        throw std::runtime_error("dbus-daemon gave no address");
    }
    address_ = text.substr(0, end);
}

PrivateDbus::~PrivateDbus() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
}

}  // namespace vt::test
