#include "guide/panel/guide_side_panel.h"

#include <QLinearGradient>
#include <QPainter>

namespace vt {

namespace {

QColor faded(QColor color, double opacity) {
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

// A gradient from `from` at `start` to clear at `end`.
QLinearGradient fadeOut(QPointF start, QPointF end, const QColor& from) {
    QLinearGradient g(start, end);
    g.setColorAt(0, from);
    g.setColorAt(1, faded(from, 0));
    return g;
}

}  // namespace

GuideSidePanel::GuideSidePanel(QWidget* parent) : QWidget(parent) {
    setFixedWidth(kWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    setAccessibleName({});
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void GuideSidePanel::setInputs(const GuideSidePanelInputs& inputs) {
    if (inputs == inputs_) return;
    inputs_ = inputs;
    update();
}

void GuideSidePanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF r = rect();
    const QPointF centre = r.center();
    using P = GuideIllustrationPalette;
    if (inputs_.colorScheme == GuideColorScheme::Dark) {
        QLinearGradient base(r.topLeft(), r.bottomRight());
        base.setColorAt(0, P::emberBrown());
        base.setColorAt(1, P::nightBlack());
        p.fillRect(r, base);
        p.fillRect(r, fadeOut(r.topRight(), centre, faded(P::crimson(), 0.18)));
    } else {
        p.fillRect(r, palette().color(QPalette::Window));
        p.fillRect(r, fadeOut(r.topLeft(), centre, faded(P::warmOrange(), 0.14)));
        p.fillRect(r, fadeOut(r.bottomRight(), centre, faded(P::crimson(), 0.10)));
    }
}

}  // namespace vt
