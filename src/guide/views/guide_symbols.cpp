/*
 * Paints the guide's small symbols as vector paths whose measures are fractions of the box, so one
 * drawing serves every size. paintGuideSymbol() saves the painter, draws a single case and
 * restores the painter, which lets a case change pen and brush freely. The helpers before it
 * supply the tick, the round-ended pens and the discs with a hole. GuideSymbolWidget passes its
 * own rectangle and the palette's highlight colour to the same function.
 */
#include "guide/views/guide_symbols.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <numbers>

namespace vt {

namespace {

// The three corners are fractions of the box: in a 20 by 20 box at the origin they are (3.6,
// 10.4), (8.4, 15.2) and (16.4, 5.6). The path stays open, so it has to be stroked, not filled.
QPainterPath tick(const QRectF& b) {
    QPainterPath p;
    p.moveTo(b.left() + b.width() * 0.18, b.top() + b.height() * 0.52);
    p.lineTo(b.left() + b.width() * 0.42, b.top() + b.height() * 0.76);
    p.lineTo(b.left() + b.width() * 0.82, b.top() + b.height() * 0.28);
    return p;
}

QPen roundPen(const QColor& color, double width) {
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// Cuts `inner` (stroked) out of a filled disc: the tick or arrow shows the background.
void discWithCutout(QPainter& painter, const QRectF& box, const QColor& color, const QPainterPath& inner,
                    double width) {
    QPainterPath disc;
    disc.addEllipse(box.adjusted(0.5, 0.5, -0.5, -0.5));
    // Path subtraction works on areas, so the open line is first turned into the outline of a
    // stroke `width` wide.
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    painter.fillPath(disc.subtracted(stroker.createStroke(inner)), color);
}

}  // namespace

void paintGuideSymbol(QPainter& painter, const QRectF& box, GuideSymbol symbol, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    // Sizes and most offsets derive from the width alone, so the box must be square; in a taller
    // one the drawing would not fill the height.
    const double s = box.width();
    // The middle half of the box, where the cut-out ticks go: 5 to 15 in a box of 20.
    const QRectF inner = box.adjusted(s * 0.25, s * 0.25, -s * 0.25, -s * 0.25);
    switch (symbol) {
        case GuideSymbol::checkmark:
            painter.setPen(roundPen(color, s * 0.16));
            painter.drawPath(tick(box.adjusted(s * 0.05, s * 0.05, -s * 0.05, -s * 0.05)));
            break;
        case GuideSymbol::checkmarkCircleFill: discWithCutout(painter, box, color, tick(inner), s * 0.11); break;
        case GuideSymbol::circle:
            painter.setPen(QPen(color, s * 0.08));
            // The pen is centred on the ellipse, so half its 0.08 width lies outside; the 0.06
            // inset leaves the ring's outer edge 0.02 inside the box.
            painter.drawEllipse(box.adjusted(s * 0.06, s * 0.06, -s * 0.06, -s * 0.06));
            break;
        case GuideSymbol::handTap: {
            // A finger above a press ring.
            painter.setPen(roundPen(color, s * 0.09));
            // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock.
            // This arc runs from 20 to 160 degrees, an arch over the fingertip.
            painter.drawArc(QRectF(box.left() + s * 0.22, box.top() + s * 0.05, s * 0.36, s * 0.36), 20 * 16, 140 * 16);
            QPainterPath finger;
            finger.addRoundedRect(QRectF(box.left() + s * 0.33, box.top() + s * 0.2, s * 0.16, s * 0.46), s * 0.08,
                                  s * 0.08);
            finger.addRoundedRect(QRectF(box.left() + s * 0.33, box.top() + s * 0.48, s * 0.48, s * 0.44), s * 0.14,
                                  s * 0.14);
            painter.setPen(Qt::NoPen);
            // The finger and the hand overlap between 0.48 and 0.66 of the height. simplified()
            // merges them into one outline; under the path's default odd-even fill the overlap
            // would otherwise stay empty.
            painter.fillPath(finger.simplified(), color);
            break;
        }
        case GuideSymbol::exclamationTriangleFill: {
            QPainterPath tri;
            tri.moveTo(box.center().x(), box.top() + s * 0.06);
            tri.lineTo(box.right() - s * 0.02, box.bottom() - s * 0.08);
            tri.lineTo(box.left() + s * 0.02, box.bottom() - s * 0.08);
            tri.closeSubpath();
            QPainterPath mark;
            mark.addRoundedRect(QRectF(box.center().x() - s * 0.05, box.top() + s * 0.32, s * 0.1, s * 0.3), s * 0.05,
                                s * 0.05);
            mark.addEllipse(QPointF(box.center().x(), box.top() + s * 0.74), s * 0.06, s * 0.06);
            // The bar and the dot are subtracted, so the background shows through them.
            painter.fillPath(tri.subtracted(mark), color);
            break;
        }
        case GuideSymbol::forwardCircleFill: {
            QPainterPath arrows;
            const double cy = box.center().y();
            // Two chevrons, each 0.17 wide, with their tips at 0.47 and 0.67 of the width.
            for (double x0 : {0.3, 0.5}) {
                arrows.moveTo(box.left() + s * x0, cy - s * 0.17);
                arrows.lineTo(box.left() + s * (x0 + 0.17), cy);
                arrows.lineTo(box.left() + s * x0, cy + s * 0.17);
            }
            discWithCutout(painter, box, color, arrows, s * 0.1);
            break;
        }
        case GuideSymbol::checkmarkSealFill: {
            QPainterPath seal;
            const QPointF c = box.center();
            constexpr int kPoints = 24;
            // Even steps lie on the outer radius and odd ones on the inner, which gives twelve
            // points. The last step, 24, is even and a full turn round, so it lands back on the
            // first point and closes the outline.
            for (int i = 0; i <= kPoints; ++i) {
                const double a = 2 * std::numbers::pi * i / kPoints;
                const double r = s * (i % 2 ? 0.44 : 0.5);
                const QPointF pt(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
                if (i == 0)
                    seal.moveTo(pt);
                else
                    seal.lineTo(pt);
            }
            QPainterPathStroker stroker;
            stroker.setWidth(s * 0.11);
            stroker.setCapStyle(Qt::RoundCap);
            stroker.setJoinStyle(Qt::RoundJoin);
            painter.fillPath(seal.subtracted(stroker.createStroke(tick(inner))), color);
            break;
        }
        case GuideSymbol::arrowLeft:
        case GuideSymbol::arrowUp: {
            painter.save();
            painter.translate(box.center());
            // The arrow is drawn pointing left around the origin, hence the move to the centre
            // first. With y running downwards, a turn of 90 degrees is clockwise and takes the tip
            // from the left to the top.
            if (symbol == GuideSymbol::arrowUp) painter.rotate(90);
            painter.setPen(roundPen(color, s * 0.13));
            painter.drawLine(QPointF(-s * 0.4, 0), QPointF(s * 0.4, 0));
            painter.drawPolyline(
                QPolygonF({QPointF(-s * 0.05, -s * 0.35), QPointF(-s * 0.4, 0), QPointF(-s * 0.05, s * 0.35)}));
            painter.restore();
            break;
        }
        case GuideSymbol::wifi: {
            painter.setPen(roundPen(color, s * 0.12));
            const QPointF base(box.center().x(), box.bottom() - s * 0.12);
            for (double r : {0.35, 0.62, 0.9}) {
                // The arcs share one centre near the bottom edge and span 50 to 130 degrees,
                // symmetric about straight up.
                painter.drawArc(QRectF(base.x() - s * r, base.y() - s * r, 2 * s * r, 2 * s * r), 50 * 16, 80 * 16);
            }
            painter.setPen(Qt::NoPen);
            painter.setBrush(color);
            painter.drawEllipse(base, s * 0.08, s * 0.08);
            break;
        }
        case GuideSymbol::logo:
            painter.setPen(Qt::NoPen);
            painter.setBrush(color);
            painter.drawEllipse(box.adjusted(s * 0.12, s * 0.12, -s * 0.12, -s * 0.12));
            break;
    }
    painter.restore();
}

GuideSymbolWidget::GuideSymbolWidget(GuideSymbol symbol, int side, QWidget* parent) : QWidget(parent), symbol_(symbol) {
    setFixedSize(side, side);
}

void GuideSymbolWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The highlight colour is read at each paint, so a repaint after a theme change picks up the
    // new one.
    paintGuideSymbol(p, QRectF(rect()), symbol_, palette().color(QPalette::Highlight));
}

}  // namespace vt
