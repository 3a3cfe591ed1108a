#include "private_network_namespace.h"

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

namespace vt::test {

namespace {

// The child's exit code when it could not enter a namespace of its own.
constexpr int kUnavailable = 77;
// Longer than any body needs; shorter than ctest's time-out, so the child is ended here.
constexpr std::chrono::seconds kChildTimeout{90};

std::optional<std::string> ipCommand() {
    for (const char* candidate : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
        if (::access(candidate, X_OK) == 0) return candidate;
    return std::nullopt;
}

// In the child, before any thread exists: a namespace only this process uses.
bool enterPrivateNamespace() {
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
        std::cerr << "unshare: " << std::strerror(errno) << "\n";
        return false;
    }
    // Mounts made here stay here; the new /sys lists this namespace's interfaces.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) {
        std::cerr << "mount: " << std::strerror(errno) << "\n";
        return false;
    }
    return ip("link set lo up");
}

}  // namespace

std::optional<std::string> privateNetworkNamespaceUnavailable() {
    if (::geteuid() != 0) return "a private network namespace needs root";
    if (!ipCommand()) return "a private network namespace needs the ip command (iproute2)";
    return std::nullopt;
}

void runInPrivateNetworkNamespace(const std::function<void()>& body) {
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0) << std::strerror(errno);
    if (child == 0) {
        int code = kUnavailable;
        if (enterPrivateNamespace()) {
            try {
                body();
                code = ::testing::Test::HasFailure() ? 1 : 0;
            } catch (const std::exception& e) {
                std::cerr << "the namespace body threw: " << e.what() << "\n";
                code = 2;
            }
        }
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(code);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + kChildTimeout;
    pid_t done = 0;
    while ((done = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the namespace child did not finish in time";
    }
    ASSERT_TRUE(WIFEXITED(status)) << "the namespace child ended by signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == kUnavailable) GTEST_SKIP() << "no private network namespace could be made here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the namespace child failed; its messages are above";
}

bool ip(const std::string& arguments) {
    const auto command = ipCommand();
    if (!command) {
        ADD_FAILURE() << "no ip command";
        return false;
    }
    const auto line = *command + " " + arguments;
    const int status = std::system(line.c_str());
    const bool ok = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    EXPECT_TRUE(ok) << line;
    return ok;
}

bool setSysctl(const std::string& key, const std::string& value) {
    std::ofstream out(std::filesystem::path("/proc/sys") / key);
    out << value;
    out.flush();
    const bool ok = static_cast<bool>(out);
    EXPECT_TRUE(ok) << "sysctl " << key << "=" << value;
    return ok;
}

}  // namespace vt::test
