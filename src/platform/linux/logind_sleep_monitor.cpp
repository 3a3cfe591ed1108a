#include "platform/linux/logind_sleep_monitor.h"

#include <sdbus-c++/sdbus-c++.h>

#include "core/log.h"

namespace vt::platform {

LogindSleepMonitor::LogindSleepMonitor(MainActor& main, Callbacks callbacks, std::optional<std::string> busAddress)
    : main_(main), callbacks_(std::make_shared<Callbacks>(std::move(callbacks))) {
    try {
        auto connection =
            busAddress ? sdbus::createSessionBusConnectionWithAddress(*busAddress) : sdbus::createSystemBusConnection();
        // The proxy owns the connection and serves it on a thread of its own.
        auto proxy = sdbus::createProxy(std::move(connection), kService, kPath);
        proxy->uponSignal("PrepareForSleep").onInterface(kInterface).call([this](bool start) {
            prepareForSleep(start);
        });
        proxy->finishRegistration();
        proxy_ = std::move(proxy);
    } catch (const sdbus::Error& e) {
        LogChannel::general().log(AppLogLevel::information,
                                  "LogindSleepMonitor: no sleep and wake notices: " + e.getMessage());
    }
}

LogindSleepMonitor::~LogindSleepMonitor() {
    // Stops and joins the bus thread first, so no signal handler is running below.
    proxy_.reset();
    callbacks_.reset();
}

void LogindSleepMonitor::prepareForSleep(bool start) {
    main_.post([weak = std::weak_ptr(callbacks_), start] {
        auto callbacks = weak.lock();
        if (!callbacks) return;
        const auto& call = start ? callbacks->willSleep : callbacks->didWake;
        if (call) call();
    });
}

}  // namespace vt::platform
