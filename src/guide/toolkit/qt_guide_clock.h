#pragma once

#include <QElapsedTimer>
#include <QObject>

#include "guide/model/guide_clock.h"

namespace vt {

// The guide clock of the application: Qt timers on the GUI thread, measured on
// a monotonic timer. Callbacks stop with the clock.
class QtGuideClock final : public GuideClock {
public:
    QtGuideClock();
    Duration now() const override;
    GuideTimer schedule(Duration delay, std::function<void()> work) override;

private:
    QElapsedTimer elapsed_;
    QObject context_;
};

}  // namespace vt
