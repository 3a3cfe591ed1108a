#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "core/desktop/single_instance.h"
#include "core/posix_file.h"

namespace vt::platform {

// The instance lock as a file locked with flock() in the user's private
// runtime folder (the kernel drops it when the process ends, however it ends),
// and a Unix socket beside it on which the holder hears later starts.
class RuntimeInstanceLock final : public SingleInstance {
public:
    static constexpr const char* kLockFileName = "instance.lock";
    static constexpr const char* kSocketName = "instance.socket";
    // How long a later start waits for the holder's answer: the holder may still
    // be starting up and not listening yet.
    static constexpr std::chrono::milliseconds kAnswerTimeout{3000};

    explicit RuntimeInstanceLock(std::filesystem::path folder);
    ~RuntimeInstanceLock() override;
    RuntimeInstanceLock(const RuntimeInstanceLock&) = delete;
    RuntimeInstanceLock& operator=(const RuntimeInstanceLock&) = delete;

    bool acquire() override;
    void listen(std::function<void()> showRequested) override;
    bool askRunningInstanceToShow() override;

private:
    void serve();

    std::filesystem::path folder_;
    UniqueFd lockFile_;
    int listenFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::function<void()> showRequested_;
    std::thread listener_;
};

}  // namespace vt::platform
