#include "guide/toolkit/qt_guide_clock.h"

#include <QTimer>

namespace vt {

QtGuideClock::QtGuideClock() { elapsed_.start(); }

GuideClock::Duration QtGuideClock::now() const { return Duration(elapsed_.nsecsElapsed()); }

GuideTimer QtGuideClock::schedule(Duration delay, std::function<void()> work) {
    auto state = std::make_shared<GuideTimer::State>();
    // A precise timer: the poll and the scripts count on their intervals.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(delay, Duration::zero()));
    QTimer::singleShot(ms, Qt::PreciseTimer, &context_, [state, work = std::move(work)] {
        if (state->cancelled) return;
        state->fired = true;
        work();
    });
    return GuideTimer(state);
}

}  // namespace vt
