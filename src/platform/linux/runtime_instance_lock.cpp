#include "platform/linux/runtime_instance_lock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <asio/local/stream_protocol.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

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
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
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

// The listening socket and the later starts being answered, on a strand of the
// executor handed to listen(); the show callback is the one part the lock's
// owner touches from its own thread.
struct RuntimeInstanceLock::Listener : std::enable_shared_from_this<Listener> {
    using Socket = asio::local::stream_protocol::socket;

    // One later start: its request, read within kAnswerTimeout, then the answer.
    struct Peer {
        Peer(Socket socket, asio::strand<asio::any_io_executor>& strand)
            : socket(std::move(socket)), deadline(strand) {}
        // Ends the exchange; the deadline's wait no longer holds the peer.
        void finish() {
            asio::error_code ignored;
            deadline.cancel();
            socket.close(ignored);
        }
        Socket socket;
        asio::steady_timer deadline;
        std::string request = std::string(kRequest.size(), '\0');
    };

    explicit Listener(asio::any_io_executor executor)
        : strand(asio::make_strand(std::move(executor))), acceptor(strand) {}

    void accept() {
        acceptor.async_accept([self = shared_from_this()](const asio::error_code& error, Socket socket) {
            if (error == asio::error::operation_aborted || !self->acceptor.is_open()) return;
            if (!error) self->answer(std::make_shared<Peer>(std::move(socket), self->strand));
            self->accept();
        });
    }

    void answer(const std::shared_ptr<Peer>& peer) {
        peer->deadline.expires_after(kAnswerTimeout);
        peer->deadline.async_wait([peer](const asio::error_code& error) {
            if (!error) peer->finish();
        });
        asio::async_read(peer->socket, asio::buffer(peer->request),
                         [self = shared_from_this(), peer](const asio::error_code& error, std::size_t) {
                             if (error || peer->request != kRequest) return peer->finish();
                             LogChannel::general().log(AppLogLevel::information,
                                                       "SingleInstance: Another start asked to show the menu");
                             if (!self->show()) return peer->finish();
                             asio::async_write(peer->socket, asio::buffer(kAnswer.data(), kAnswer.size()),
                                               [peer](const asio::error_code&, std::size_t) { peer->finish(); });
                         });
    }

    // False once the lock has gone: nothing is shown, so nothing is answered.
    bool show() {
        std::lock_guard lock(mutex);
        if (!showRequested) return false;
        showRequested();
        return true;
    }

    asio::strand<asio::any_io_executor> strand;
    asio::local::stream_protocol::acceptor acceptor;
    std::mutex mutex;  // guards showRequested, which the lock's destructor clears from its own thread
    std::function<void()> showRequested;
};

RuntimeInstanceLock::RuntimeInstanceLock(std::filesystem::path folder) : folder_(std::move(folder)) {}

RuntimeInstanceLock::~RuntimeInstanceLock() {
    if (listener_) {
        {
            // A request being answered finishes first; none is shown after this.
            std::lock_guard lock(listener_->mutex);
            listener_->showRequested = nullptr;
        }
        std::error_code ec;
        std::filesystem::remove(folder_ / kSocketName, ec);
        // Closed on its strand; the accept under way ends and lets the listener go.
        auto strand = listener_->strand;
        asio::post(strand, [listener = std::move(listener_)] {
            asio::error_code ignored;
            listener->acceptor.close(ignored);
        });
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

void RuntimeInstanceLock::listen(asio::any_io_executor executor, std::function<void()> showRequested) {
    if (!lockFile_.isOpen() || listener_) return;
    const auto path = folder_ / kSocketName;
    sockaddr_un address{};
    if (!socketAddress(path, address)) return;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // Only the lock's holder gets here, so a socket file left by a crashed holder is stale.
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
        LogChannel::general().log(AppLogLevel::error,
                                  "SingleInstance: Failed to listen on " + path.string() + ": " + std::strerror(errno));
        ::close(fd);
        return;
    }
    auto listener = std::make_shared<Listener>(std::move(executor));
    asio::error_code error;
    listener->acceptor.assign(asio::local::stream_protocol(), fd, error);
    if (error) {
        LogChannel::general().log(AppLogLevel::error,
                                  "SingleInstance: Failed to listen on " + path.string() + ": " + error.message());
        ::close(fd);
        ::unlink(path.c_str());
        return;
    }
    listener->showRequested = std::move(showRequested);
    // Started before any other thread sees the listener; from here on it is touched on its strand only.
    listener->accept();
    listener_ = std::move(listener);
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
