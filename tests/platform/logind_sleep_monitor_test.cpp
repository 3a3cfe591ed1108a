#include "platform/linux/logind_sleep_monitor.h"

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <asio/io_context.hpp>
#include <string>
#include <vector>

#include "support/counting_main_actor.h"
#include "support/private_dbus.h"
#include "support/wait.h"

namespace vt::test {
namespace {

using platform::LogindSleepMonitor;

// logind on a private bus: owns its name and sends PrepareForSleep when told.
class StandInLogind {
public:
    explicit StandInLogind(const std::string& busAddress)
        : connection_(sdbus::createSessionBusConnectionWithAddress(busAddress)) {
        connection_->requestName(LogindSleepMonitor::kService);
        manager_ = sdbus::createObject(*connection_, LogindSleepMonitor::kPath);
        manager_->registerSignal("PrepareForSleep").onInterface(LogindSleepMonitor::kInterface).withParameters<bool>();
        manager_->finishRegistration();
    }
    void prepareForSleep(bool start) {
        manager_->emitSignal("PrepareForSleep").onInterface(LogindSleepMonitor::kInterface).withArguments(start);
    }

private:
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IObject> manager_;
};

struct LogindSleepMonitorTest : ::testing::Test {
    PrivateDbus bus;
    StandInLogind logind{bus.address()};
    asio::io_context context;
    CountingMainActor main{context};
    std::vector<std::string> events;
    LogindSleepMonitor::Callbacks callbacks{[this] { events.push_back("sleep"); },
                                            [this] { events.push_back("wake"); }};

    // Runs what the bus thread posted once `count` posts have arrived.
    bool runPosts(std::size_t count) {
        if (!waitUntil([&] { return main.posts >= count; })) return false;
        context.restart();
        context.poll();
        return true;
    }
};

TEST_F(LogindSleepMonitorTest, PrepareForSleepBecomesSleepThenWakeOnTheMainActor) {
    LogindSleepMonitor monitor(main, callbacks, bus.address());
    ASSERT_TRUE(monitor.isConnected());
    logind.prepareForSleep(true);
    logind.prepareForSleep(false);
    ASSERT_TRUE(runPosts(2));
    EXPECT_EQ(events, (std::vector<std::string>{"sleep", "wake"}));
}

TEST_F(LogindSleepMonitorTest, NoticeStillQueuedWhenTheMonitorGoesCallsNothing) {
    {
        LogindSleepMonitor monitor(main, callbacks, bus.address());
        logind.prepareForSleep(true);
        ASSERT_TRUE(waitUntil([&] { return main.posts >= 1; }));
    }
    context.poll();
    EXPECT_TRUE(events.empty());
}

TEST_F(LogindSleepMonitorTest, WithoutABusNothingIsCalledAndNothingFails) {
    LogindSleepMonitor monitor(main, callbacks, "unix:path=/nonexistent/vt-bus");
    EXPECT_FALSE(monitor.isConnected());
}

}  // namespace
}  // namespace vt::test
