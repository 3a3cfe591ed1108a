/*
 * Turns amounts such as a pulse, a press or a switch position into geometry and colours, and
 * paints small interface pieces from them. The toggle and the button go through a snapshot first,
 * which the matching paint function then draws at a given corner. A card takes two calls around
 * its content: surface before, border after, with the same rectangle and radius. The extent
 * functions give the area to repaint, so they must grow with whatever the paint functions draw.
 */
#include "guide/toolkit/guide_mock.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace vt {

std::array<QColor, 3> mockWindowDotColors() {
    return {srgb(1.0, 0.36, 0.32, 0.82), srgb(1.0, 0.75, 0.25, 0.76), srgb(0.32, 0.86, 0.40, 0.68)};
}

void paintMockWindowDots(QPainter& painter, QPointF topLeft) {
    painter.save();
    painter.setPen(Qt::NoPen);
    double x = topLeft.x();
    for (const auto& color : mockWindowDotColors()) {
        painter.setBrush(color);
        painter.drawEllipse(QRectF(x, topLeft.y(), kMockWindowDotSide, kMockWindowDotSide));
        // Steps of 12 put the dots at 0, 12 and 24, ending at 31, the width mockWindowDotsSize()
        // reports.
        x += kMockWindowDotSide + kMockWindowDotSpacing;
    }
    painter.restore();
}

std::vector<double> phaseDotSelection(int selectedIndex, int count) {
    // The clamp comes before the cast: a negative count would turn into a huge unsigned size.
    std::vector<double> out(static_cast<std::size_t>(std::max(count, 0)), 0.0);
    if (selectedIndex >= 0 && selectedIndex < count) out[static_cast<std::size_t>(selectedIndex)] = 1;
    return out;
}

QSizeF phaseDotsSize(std::size_t count) {
    // The count is unsigned, so count - 1 would wrap around at zero. Three dots give 3 × 6 + 2 × 6
    // = 30.
    if (count == 0) return {0, 0};
    return {count * kPhaseDotSide + (count - 1) * kPhaseDotSpacing, kPhaseDotSide};
}

QColor phaseDotColor(double selected, const GuideTheme& theme) {
    return mixColors(withOpacity(theme.colors().primary, 0.15), theme.colors().accent, selected);
}

void paintPhaseDots(QPainter& painter, QPointF topLeft, const std::vector<double>& selection, const GuideTheme& theme) {
    painter.save();
    painter.setPen(Qt::NoPen);
    double x = topLeft.x();
    for (double selected : selection) {
        painter.setBrush(phaseDotColor(selected, theme));
        painter.drawEllipse(QRectF(x, topLeft.y(), kPhaseDotSide, kPhaseDotSide));
        x += kPhaseDotSide + kPhaseDotSpacing;
    }
    painter.restore();
}

// The 16-point knob keeps a margin of 2 at both ends of the 34-point track: its left edge runs
// from 2 to 16 and sits at 9 halfway. The amount is not clamped here, so an overshoot carries the
// knob further while the track's colour stops at the accent.
MockToggleSnapshot mockToggleSnapshot(double on) { return {on, 2 + 14 * on, 2}; }

void paintMockToggle(QPainter& painter, QPointF topLeft, const MockToggleSnapshot& toggle, const GuideTheme& theme) {
    const QRectF track(topLeft, kMockToggleSize);
    fillCapsule(painter, track, mixColors(withOpacity(theme.colors().primary, 0.16), theme.colors().accent, toggle.on));
    const QRectF knob(topLeft.x() + toggle.knobLeft, topLeft.y() + toggle.knobTop, 16, 16);
    // Painted before the knob, which covers the shadow's middle. Corner radius 8 is half the
    // knob's side, so the shadow is round as well.
    paintShadow(painter, knob, 8, srgb(0, 0, 0, 0.16), 1, {0, 0.5});
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(knob);
    painter.restore();
}

namespace {
// How far a pulse spreads the button's ring, and the ring's line.
constexpr double kRingSpread = 0.28, kRingLine = 1.5;
}  // namespace

MockButtonSnapshot mockButtonSnapshot(const QString& title, bool isProminent, bool fillsWidth, double pulse,
                                      double pressed, double availableWidth) {
    constexpr double kHorizontalPadding = 13, kVerticalPadding = 5, kMinimumScale = 0.8;
    MockButtonSnapshot b;
    b.isProminent = isProminent;
    const QFont font = guideFont(kMockButtonTitleSize, isProminent ? QFont::DemiBold : QFont::Medium);
    // The floor of 1 keeps the room positive when the container is narrower than the 26 points of
    // padding. Sizes are tried in whole pixels, so 12 shrinks no further than 10 (9.6 rounded up)
    // before the title is elided.
    b.title = fitOneLine(title, font, std::max(availableWidth - 2 * kHorizontalPadding, 1.0), kMinimumScale);
    // Measured with the unshrunk font, so a button whose title had to shrink keeps the same height
    // as its neighbours.
    const double height = QFontMetricsF(font).height() + 2 * kVerticalPadding;
    const double width = fillsWidth ? availableWidth : b.title.width + 2 * kHorizontalPadding;
    b.size = QSizeF(width, height);
    return withButtonMotion(b, pulse, pressed);
}

// Nothing is measured here, which makes it cheap enough for every frame. Halfway through a pulse a
// prominent button's ring is at scale 1.14 and opacity 0.45; the clamp keeps the opacity in range
// if the pulse overshoots 0 or 1.
MockButtonSnapshot withButtonMotion(MockButtonSnapshot button, double pulse, double pressed) {
    button.ringScale = 1 + kRingSpread * pulse;
    button.ringOpacity = button.isProminent ? std::clamp(0.9 * (1 - pulse), 0.0, 0.9) : 0;
    button.scale = 1 - 0.04 * pressed;
    button.fillBrightness = -0.12 * pressed;
    return button;
}

void paintMockButton(QPainter& painter, QPointF topLeft, const MockButtonSnapshot& button, const GuideTheme& theme) {
    const auto& colors = theme.colors();
    const QRectF rect(topLeft, button.size);
    painter.save();
    // Applies to the fill, the title and the ring alike, so the ring's own scale multiplies with
    // it: fully pressed at full pulse, 0.96 × 1.28 is about 1.23.
    scaleAbout(painter, rect, button.scale);
    const QColor fill = button.isProminent ? colors.accent : withOpacity(colors.primary, 0.07);
    fillRoundedRect(painter, rect, kMockButtonRadius, adjustBrightness(fill, button.fillBrightness));
    drawOneLine(painter, rect, button.title, button.isProminent ? QColor(Qt::white) : colors.primary, Qt::AlignCenter);
    if (button.ringOpacity > 0) {
        painter.save();
        scaleAbout(painter, rect, button.ringScale);
        // Multiplied into the current opacity, so a scene that fades the whole button fades its
        // ring too.
        painter.setOpacity(painter.opacity() * button.ringOpacity);
        strokeRoundedRect(painter, rect, kMockButtonRadius, withOpacity(colors.accent, 0.9), kRingLine);
        painter.restore();
    }
    painter.restore();
}

QRectF mockButtonExtent(const QRectF& rect) {
    // The widest ring with its line, and a pixel of antialiasing.
    const double reach = (1 + kRingSpread) * kRingLine / 2 + 1;
    // The line is scaled with the ring, so its outer half is 0.96 and the reach 1.96: a button of
    // 100 by 24 needs 131.92 by 34.64. A press only shrinks the button and adds nothing.
    return scaledAbout(rect, rect, 1 + kRingSpread).adjusted(-reach, -reach, reach, reach);
}

std::array<QPointF, 6> bluetoothRunePoints(const QRectF& rect) {
    auto at = [&](double fx, double fy) {
        return QPointF(rect.left() + fx * rect.width(), rect.top() + fy * rect.height());
    };
    // The order makes the shape: a diagonal down to the right, the tip at the bottom, the upright
    // stem, the tip on the upper right, then the other diagonal. Both diagonals cross the stem at
    // the centre (0.5, 0.5).
    return {at(0.08, 0.27), at(0.92, 0.73), at(0.50, 0.98), at(0.50, 0.02), at(0.92, 0.27), at(0.08, 0.73)};
}

QPainterPath bluetoothRunePath(const QRectF& rect) {
    const auto points = bluetoothRunePoints(rect);
    QPainterPath path(points[0]);
    for (std::size_t i = 1; i < points.size(); ++i) path.lineTo(points[i]);
    // Closing the path would add a vertical edge on the left, between the last point and the
    // first.
    return path;
}

MockSurfaceStyle mockSurfaceStyle(const GuideTheme& theme) {
    MockSurfaceStyle style;
    if (theme.isDark()) {
        style.fill = srgb(0.17, 0.17, 0.17);
        style.shadow = srgb(0, 0, 0, 0.42);
    } else {
        style.fill = Qt::white;
        style.shadow = srgb(0, 0, 0, 0.16);
    }
    style.border = withOpacity(theme.colors().primary, 0.08);
    return style;
}

void paintMockSurface(QPainter& painter, const QRectF& rect, double cornerRadius, const GuideTheme& theme) {
    const auto style = mockSurfaceStyle(theme);
    paintShadow(painter, rect, cornerRadius, style.shadow, style.shadowRadius, style.shadowOffset);
    fillRoundedRect(painter, rect, cornerRadius, style.fill);
}

QRectF mockSurfaceExtent(const QRectF& rect) {
    // The default style is enough because the scheme changes colours only. A radius or offset that
    // came to depend on the theme would have to be passed in here.
    const MockSurfaceStyle style;
    // The blur reaches three deviations (half the radius each) and a pixel past the shape.
    const double reach = 1.5 * style.shadowRadius + 1;
    // With radius 20 and offset 10 the reach is 31: 31 on the left and right, 21 above and 41
    // below. The union keeps the card itself covered should the offset ever exceed the reach.
    return rect.translated(style.shadowOffset).adjusted(-reach, -reach, reach, reach) | rect;
}

void paintMockSurfaceBorder(QPainter& painter, const QRectF& rect, double cornerRadius, const GuideTheme& theme) {
    const auto style = mockSurfaceStyle(theme);
    // The stroke stays within the rectangle, so mockSurfaceExtent() needs no allowance for it.
    strokeRoundedRectInside(painter, rect, cornerRadius, style.border, style.borderWidth);
}

std::array<QSizeF, 2> mockTextLines(double firstWidth, double height, double secondWidth) {
    return {QSizeF(firstWidth, height), QSizeF(secondWidth, height)};
}

void paintMockTextLine(QPainter& painter, const QRectF& rect, const GuideTheme& theme) {
    fillCapsule(painter, rect, GuideMockPalette::forScheme(theme.scheme).placeholderFill);
}

}  // namespace vt
