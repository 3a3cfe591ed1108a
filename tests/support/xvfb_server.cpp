#include "support/xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <vector>

extern char** environ;

namespace vt::test {
namespace {

// Xvfb starts in well under a second; a loaded CI machine gets plenty more.
constexpr auto kStartTimeout = std::chrono::seconds(30);

}  // namespace

bool XvfbServer::isInstalled() {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!dir.empty() && ::access((std::filesystem::path(dir) / "Xvfb").c_str(), X_OK) == 0) return true;
    }
    return false;
}

XvfbServer::XvfbServer(int width, int height) : width_(width), height_(height) { start({}); }

XvfbServer::XvfbServer(int width, int height, int display) : width_(width), height_(height) {
    start(":" + std::to_string(display));
}

XvfbServer::XvfbServer(int width, int height, std::vector<std::string> extraArguments)
    : extraArguments_(std::move(extraArguments)), width_(width), height_(height) {
    start({});
}

void XvfbServer::start(const std::string& display) {
    error_.clear();
    int fds[2];
    if (::pipe(fds) != 0) {
        error_ = "pipe failed";
        return;
    }
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);  // only the write end goes to the server

    const std::string fd = std::to_string(fds[1]);
    const std::string screen = std::to_string(width_) + "x" + std::to_string(height_) + "x24";
    // -noreset: without it the server starts afresh whenever its last client leaves, and
    // refuses connections meanwhile (a test that opens a display after another closed it
    // would fail now and then).
    std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-nolisten", "tcp", "-noreset", "-screen", "0", screen};
    if (!display.empty()) args.insert(args.begin() + 1, display);
    args.insert(args.end(), extraArguments_.begin(), extraArguments_.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        pid_ = -1;
        ::close(fds[0]);
        error_ = "could not start Xvfb";
        return;
    }

    // The server writes its display number and a line feed once it accepts connections.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        char c = 0;
        const ssize_t n = ::read(fds[0], &c, 1);
        if (n <= 0) break;  // the server exited
        if (c == '\n') break;
        number += c;
    }
    ::close(fds[0]);
    if (number.empty()) {
        error_ = "Xvfb did not report a display";
        stop();
        return;
    }
    display_ = ":" + number;
}

void XvfbServer::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

bool XvfbServer::restart() {
    const std::string display = display_;
    stop();
    display_.clear();
    start(display);
    if (isRunning() && display_ != display) {
        error_ = "Xvfb came up on " + display_ + ", not " + display;
        return false;
    }
    return isRunning();
}

XvfbServer::~XvfbServer() { stop(); }

}  // namespace vt::test
