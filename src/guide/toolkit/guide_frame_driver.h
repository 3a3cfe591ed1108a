#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "guide/model/guide_clock.h"

namespace vt {

// Repaints a widget on the guide clock's frames while the widget is visible
// and something on it moves. `isMoving` is asked after each frame; when it
// answers false the driver lets go of the frames (after painting that last
// frame). Call wake() whenever a change starts a motion. Any hide stops the
// frames at once; a show wakes the driver.
class GuideFrameDriver final : public QObject {
public:
    GuideFrameDriver(QWidget* widget, GuideClock& clock, std::function<bool()> isMoving);

    void wake();
    bool isSubscribed() const { return subscription_.isActive(); }
    // The part of the widget that moves, repainted on each frame instead of
    // the whole widget (an empty rectangle repaints everything). A frame also
    // repaints the last frame's area: what moved there may have stopped since.
    void setMovingArea(std::function<QRect()> movingArea) { movingArea_ = std::move(movingArea); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onFrame();
    QRect movingArea() const;

    QPointer<QWidget> widget_;
    GuideClock* clock_;
    std::function<bool()> isMoving_;
    std::function<QRect()> movingArea_;
    QRect lastArea_;
    GuideFrameSubscription subscription_;
};

}  // namespace vt
