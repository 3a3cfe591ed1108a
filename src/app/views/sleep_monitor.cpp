#include "app/views/sleep_monitor.h"

#include <QDBusConnection>

namespace vt {

SleepMonitor::SleepMonitor(std::function<void()> willSleep, std::function<void()> didWake, QObject* parent)
    : QObject(parent), willSleep_(std::move(willSleep)), didWake_(std::move(didWake)) {
    auto bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return;
    connected_ = bus.connect("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                             "PrepareForSleep", this, SLOT(prepareForSleep(bool)));
}

void SleepMonitor::prepareForSleep(bool start) {
    if (start) {
        if (willSleep_) willSleep_();
    } else if (didWake_) {
        didWake_();
    }
}

}  // namespace vt
