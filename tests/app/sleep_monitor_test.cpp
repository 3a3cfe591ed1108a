#include "app/views/sleep_monitor.h"

#include <gtest/gtest.h>

#include <QMetaObject>
#include <string>
#include <vector>

#include "qt_app.h"

namespace vt::test {
namespace {

TEST(SleepMonitorTest, PrepareForSleepTurnsIntoSleepAndWakeInOrder) {
    qtApp();
    std::vector<std::string> events;
    SleepMonitor monitor([&] { events.push_back("sleep"); }, [&] { events.push_back("wake"); });
    // logind's signal, delivered as the bus would deliver it.
    QMetaObject::invokeMethod(&monitor, "prepareForSleep", Q_ARG(bool, true));
    QMetaObject::invokeMethod(&monitor, "prepareForSleep", Q_ARG(bool, false));
    EXPECT_EQ(events, (std::vector<std::string>{"sleep", "wake"}));
}

}  // namespace
}  // namespace vt::test
