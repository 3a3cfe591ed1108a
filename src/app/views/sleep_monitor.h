#pragma once

#include <QObject>
#include <functional>

namespace vt {

// Turns logind's PrepareForSleep signal on the system bus into will-sleep and
// did-wake calls. Without a system bus or logind nothing is ever called.
class SleepMonitor final : public QObject {
    Q_OBJECT
public:
    SleepMonitor(std::function<void()> willSleep, std::function<void()> didWake, QObject* parent = nullptr);
    bool isConnected() const { return connected_; }

private Q_SLOTS:
    void prepareForSleep(bool start);

private:
    std::function<void()> willSleep_;
    std::function<void()> didWake_;
    bool connected_ = false;
};

}  // namespace vt
