#pragma once

#include <poll.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sdbus {
class IConnection;
}

namespace vt {
class LogChannel;
}

namespace vt::platform {

// A thread that owns one D-Bus connection and is the only one to touch it:
// other threads hand it work through post(). Besides the bus it polls the file
// descriptors its owner lists (the notify sockets of the Bluetooth backend).
// Calls that the other side answers by calling us back (registering a GATT
// application) are made asynchronously, so the loop keeps serving meanwhile.
// The desktop portal's input session runs on one too, under its own name and
// log channel.
class BluezBusLoop {
public:
    // The descriptors to poll besides the bus, asked for before each wait, and what
    // to do with those that fired; both run on the loop thread.
    struct Watch {
        std::function<std::vector<pollfd>()> collect;
        std::function<void(const std::vector<pollfd>&)> handle;
    };

    explicit BluezBusLoop(std::unique_ptr<sdbus::IConnection> connection);
    // `name` starts the loop's log lines, which go to `channel`.
    BluezBusLoop(std::unique_ptr<sdbus::IConnection> connection, std::string name, const LogChannel& channel);
    ~BluezBusLoop();  // stops and joins; work not yet run is dropped
    BluezBusLoop(const BluezBusLoop&) = delete;
    BluezBusLoop& operator=(const BluezBusLoop&) = delete;

    sdbus::IConnection& connection() { return *connection_; }
    // Set before start().
    void setWatch(Watch watch) { watch_ = std::move(watch); }
    void start();
    // Runs `work` on the loop thread, in the order posted.
    void post(std::function<void()> work);
    // Makes the loop collect its descriptors again.
    void wake();
    // Stops the thread (from any thread but the loop's own); nothing posted runs after it.
    void stop();
    bool isLoopThread() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    void run();
    void runPosted();

    std::unique_ptr<sdbus::IConnection> connection_;
    const std::string name_;
    const LogChannel& channel_;
    Watch watch_;
    int wakeFd_ = -1;
    std::mutex mutex_;
    std::deque<std::function<void()>> posted_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace vt::platform
