#include "platform/linux/runtime_instance_lock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "core/log.h"

namespace vt::platform {

namespace {

// One line each way: the request, and the holder's answer once it has handed the request to its main actor.
constexpr std::string_view kRequest = "show\n";
constexpr std::string_view kAnswer = "shown\n";
// Between attempts to reach a holder that is not listening yet.
constexpr std::chrono::milliseconds kRetryInterval{100};

bool socketAddress(const std::filesystem::path& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const auto text = path.string();
    if (text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const auto n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads until `expected` has arrived whole, the peer closes, or `timeout` passes.
bool readExpected(int fd, std::string_view expected, std::chrono::milliseconds timeout) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (got.size() < expected.size()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char buffer[16];
        const auto n = ::recv(fd, buffer, std::min(sizeof buffer, expected.size() - got.size()), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got == expected;
}

}  // namespace

RuntimeInstanceLock::RuntimeInstanceLock(std::filesystem::path folder) : folder_(std::move(folder)) {}

RuntimeInstanceLock::~RuntimeInstanceLock() {
    stopping_ = true;
    if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);  // wakes the listener's poll
    if (listener_.joinable()) listener_.join();
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        std::error_code ec;
        std::filesystem::remove(folder_ / kSocketName, ec);
    }
    // The lock file closes after this body, so the lock is held until the socket is gone.
}

bool RuntimeInstanceLock::acquire() {
    if (lockFile_.isOpen()) return true;
    const auto path = folder_ / kLockFileName;
    auto file = openNoFollow(path, O_RDWR | O_CREAT, 0600);
    if (!file.isOpen()) {
        // Without a lock file we cannot tell; running is better than refusing to start.
        LogChannel::general().log(AppLogLevel::error, "SingleInstance: Failed to open the instance lock " +
                                                          path.string() + ": " + std::strerror(errno));
        return true;
    }
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return false;
    lockFile_ = std::move(file);
    return true;
}

void RuntimeInstanceLock::listen(std::function<void()> showRequested) {
    if (!lockFile_.isOpen() || listener_.joinable()) return;
    const auto path = folder_ / kSocketName;
    sockaddr_un address{};
    if (!socketAddress(path, address)) return;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // Only the lock's holder gets here, so a socket file left by a crashed holder is stale.
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
        LogChannel::general().log(AppLogLevel::error, "SingleInstance: Failed to listen on " + path.string() + ": " +
                                                          std::strerror(errno));
        ::close(fd);
        return;
    }
    listenFd_ = fd;
    showRequested_ = std::move(showRequested);
    listener_ = std::thread([this] { serve(); });
}

void RuntimeInstanceLock::serve() {
    while (!stopping_) {
        pollfd p{listenFd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || stopping_ || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return;
        const int peer = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) continue;
        if (readExpected(peer, kRequest, kAnswerTimeout)) {
            LogChannel::general().log(AppLogLevel::information, "SingleInstance: Another start asked to show the menu");
            if (showRequested_) showRequested_();
            writeAll(peer, kAnswer);
        }
        ::close(peer);
    }
}

bool RuntimeInstanceLock::askRunningInstanceToShow() {
    sockaddr_un address{};
    if (!socketAddress(folder_ / kSocketName, address)) return false;
    const auto deadline = std::chrono::steady_clock::now() + kAnswerTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            const bool answered = writeAll(fd, kRequest) && readExpected(fd, kAnswer, left);
            ::close(fd);
            return answered;
        }
        ::close(fd);
        std::this_thread::sleep_for(kRetryInterval);
    }
    return false;
}

}  // namespace vt::platform
