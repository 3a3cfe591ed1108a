#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/async/main_actor.h"

namespace sdbus {
class IProxy;
}

namespace vt::platform {

// Turns logind's PrepareForSleep signal into will-sleep and did-wake calls on
// the main actor. The bus connection has a thread of its own, so the signal
// arrives whatever the main thread is doing. Without a system bus or logind
// nothing is ever called.
class LogindSleepMonitor {
public:
    static constexpr const char* kService = "org.freedesktop.login1";
    static constexpr const char* kPath = "/org/freedesktop/login1";
    static constexpr const char* kInterface = "org.freedesktop.login1.Manager";

    struct Callbacks {
        std::function<void()> willSleep;
        std::function<void()> didWake;
    };

    // `busAddress`: a private bus for tests; none for the system bus.
    LogindSleepMonitor(MainActor& main, Callbacks callbacks, std::optional<std::string> busAddress = std::nullopt);
    ~LogindSleepMonitor();  // nothing is called after it returns
    LogindSleepMonitor(const LogindSleepMonitor&) = delete;
    LogindSleepMonitor& operator=(const LogindSleepMonitor&) = delete;

    bool isConnected() const { return proxy_ != nullptr; }

private:
    void prepareForSleep(bool start);

    MainActor& main_;
    // Shared with the calls posted to the main actor, which run only while it lives.
    std::shared_ptr<Callbacks> callbacks_;
    std::unique_ptr<sdbus::IProxy> proxy_;
};

}  // namespace vt::platform
