/*
 * wake() takes a clock subscription when the widget is visible and moving, onFrame() repaints and
 * drops it once the motion ends, and the event filter takes or drops it as the widget shows or
 * hides.
 */
#include "guide/toolkit/guide_frame_driver.h"

#include <QEvent>

namespace vt {

GuideFrameDriver::GuideFrameDriver(QWidget* widget, GuideClock& clock, std::function<bool()> isMoving)
    : QObject(widget), widget_(widget), clock_(&clock), isMoving_(std::move(isMoving)) {
    widget->installEventFilter(this);
}

void GuideFrameDriver::wake() {
    if (!widget_ || !widget_->isVisible()) return;
    widget_->update();
    // The full repaint above covers any older area, so the next frame's union can start from this
    // one.
    lastArea_ = movingArea();
    if (!subscription_ && isMoving_()) subscription_ = clock_->subscribeFrames([this] { onFrame(); });
}

void GuideFrameDriver::onFrame() {
    if (!widget_ || !widget_->isVisible()) {
        subscription_.reset();
        return;
    }
    const QRect area = movingArea();
    widget_->update(area | lastArea_);
    lastArea_ = area;
    if (!isMoving_()) subscription_.reset();
}

QRect GuideFrameDriver::movingArea() const {
    const QRect area = movingArea_ ? movingArea_() : QRect();
    // Without a callback the area is empty too, so the whole widget is repainted.
    return area.isEmpty() ? widget_->rect() : area;
}

bool GuideFrameDriver::eventFilter(QObject* watched, QEvent* event) {
    if (watched == widget_) {
        if (event->type() == QEvent::Show) wake();
        if (event->type() == QEvent::Hide) subscription_.reset();
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace vt
