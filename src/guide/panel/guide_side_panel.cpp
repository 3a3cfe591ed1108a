#include "guide/panel/guide_side_panel.h"

#include <QPainter>

namespace vt {

GuideSidePanel::GuideSidePanel(GuideClock& clock, QWidget* parent, GuideSceneFactory factory)
    : QWidget(parent),
      background_(
          clock, [this] { frames_.wake(); }, std::move(factory)),
      frames_(this, clock, [this] { return background_.isMoving(); }) {
    setFixedWidth(kWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Decorative: nothing in it for assistive technology.
    setAccessibleName({});
    setFocusPolicy(Qt::NoFocus);
    // Only the moving part is drawn again on a frame (a scene's rings, not
    // the whole panel).
    frames_.setMovingArea([this] { return background_.movingArea(rect()).toAlignedRect() & rect(); });
    background_.setInputs({});
}

void GuideSidePanel::setInputs(const GuideSidePanelInputs& inputs) { background_.setInputs(inputs); }

void GuideSidePanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    background_.paint(p, rect());
}

}  // namespace vt
