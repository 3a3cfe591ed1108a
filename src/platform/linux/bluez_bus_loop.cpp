/*
 * Runs one D-Bus connection on its own thread, together with work posted from other threads and
 * extra descriptors supplied by the owner. A pass of the loop runs the posted work, drains the
 * bus, then sleeps in poll until the bus, the eventfd or a watched descriptor stirs. The watch has
 * to be set before start(), and stop() joins the thread before leftover work is destroyed.
 */
#include "platform/linux/bluez_bus_loop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <sdbus-c++/IConnection.h>
#include <sdbus-c++/Error.h>

#include "core/log.h"

namespace vt::platform {

BluezBusLoop::BluezBusLoop(std::unique_ptr<sdbus::IConnection> connection)
    : BluezBusLoop(std::move(connection), "BluezBusLoop", LogChannel::bluetooth()) {}

BluezBusLoop::BluezBusLoop(std::unique_ptr<sdbus::IConnection> connection, std::string name, const LogChannel& channel)
    : connection_(std::move(connection)),
      name_(std::move(name)),
      channel_(channel),
      wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

BluezBusLoop::~BluezBusLoop() {
    stop();
    // Objects and proxies made on the connection are gone by now; the connection goes last.
    connection_.reset();
    if (wakeFd_ >= 0) close(wakeFd_);
}

void BluezBusLoop::start() {
    thread_ = std::thread([this] { run(); });
}

void BluezBusLoop::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(work));
    }
    wake();
}

void BluezBusLoop::wake() {
    const std::uint64_t one = 1;
    // The eventfd keeps its count until read, so a wake that comes before the loop reaches poll
    // still ends that poll, and several wakes merge into one.
    [[maybe_unused]] const auto written = write(wakeFd_, &one, sizeof one);
}

void BluezBusLoop::stop() {
    stopping_.store(true);
    wake();
    if (thread_.joinable()) thread_.join();
    // Dropped outside the lock: the work may hold proxies whose release takes the
    // bus's own lock, which the loop thread holds while a handler calls post().
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(posted_);
    }
}

void BluezBusLoop::runPosted() {
    std::deque<std::function<void()>> work;
    {
        std::lock_guard lock(mutex_);
        // Taking the whole queue lets the work run without the lock, so it may call post() itself;
        // such additions wait for the next pass.
        work.swap(posted_);
    }
    for (auto& w : work) {
        if (stopping_.load()) return;
        w();
    }
}

void BluezBusLoop::run() {
    while (!stopping_.load()) {
        try {
            runPosted();
            // Drains requests until none is left, checking for a stop between them.
            while (!stopping_.load() && connection_->processPendingRequest()) {
            }
        } catch (const std::exception& e) {
            // A handler's failure must not end the loop.
            channel_.log(AppLogLevel::error, name_ + ": D-Bus processing failed: " + e.what());
        }
        if (stopping_.load()) break;
        const auto data = connection_->getEventLoopPollData();
        // The bus and the eventfd hold slots 0 and 1; the watched descriptors follow from slot 2,
        // which the code below relies on.
        std::vector<pollfd> fds{{data.fd, data.events, 0}, {wakeFd_, POLLIN, 0}};
        std::vector<pollfd> extra;
        if (watch_.collect) extra = watch_.collect();
        fds.insert(fds.end(), extra.begin(), extra.end());
        // -1 waits without limit. A bus timeout in microseconds is rounded up, so 1500 becomes 2
        // ms rather than waking early, and is capped at one minute.
        int timeout = -1;
        if (const auto relative = data.getRelativeTimeout())
            timeout = static_cast<int>(std::min<long long>((relative->count() + 999) / 1000, 60'000));
        // On failure, an interrupting signal for instance, the revents are not usable, so the pass
        // starts over.
        if (poll(fds.data(), fds.size(), timeout) < 0) continue;
        if (fds[1].revents & POLLIN) {
            std::uint64_t count;
            // Reading resets the count; otherwise the next poll would return at once.
            [[maybe_unused]] const auto read_ = read(wakeFd_, &count, sizeof count);
        }
        if (!extra.empty() && watch_.handle) {
            std::vector<pollfd> fired(fds.begin() + 2, fds.end());
            try {
                watch_.handle(fired);
            } catch (const std::exception& e) {
                channel_.log(AppLogLevel::error, name_ + ": watch failed: " + e.what());
            }
        }
    }
}

}  // namespace vt::platform
