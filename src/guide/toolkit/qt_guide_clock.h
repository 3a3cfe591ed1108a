#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <memory>
#include <vector>

#include "guide/model/guide_clock.h"

namespace vt {

// The guide clock of the application: Qt timers on the GUI thread, measured on
// a monotonic timer. Callbacks stop with the clock. Frames come from one
// precise timer that runs only while someone subscribes.
class QtGuideClock final : public GuideClock {
public:
    QtGuideClock();
    ~QtGuideClock() override;
    Duration now() const override;
    GuideTimer schedule(Duration delay, std::function<void()> work) override;
    GuideFrameSubscription subscribeFrames(std::function<void()> onFrame) override;

    // Whether the frame timer runs (tests: frames stop when the last subscriber goes).
    bool isRunningFrames() const;

private:
    struct Frames;
    QElapsedTimer elapsed_;
    QObject context_;
    std::shared_ptr<Frames> frames_;
};

}  // namespace vt
