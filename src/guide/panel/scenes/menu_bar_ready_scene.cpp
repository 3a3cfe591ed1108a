#include "guide/panel/scenes/menu_bar_ready_scene.h"

#include <algorithm>
#include <cmath>

#include "guide/toolkit/guide_painting.h"

namespace vt {

namespace {
constexpr double kGlowSide = 150, kGlowOpacity = 0.12, kGlowBlur = 26;
constexpr double kIconSide = 104;
constexpr double kRingLine = 1.5;
// Adds a ring (centre and radius in pixels, line across in pixels) over what
// `image` holds, in the premultiplied `color`. Each pixel is covered by the
// part of its width that falls inside the line, measured along the radius.
//
// With the centre on a pixel corner or a pixel's middle (the panel's centre
// always is), every ring so far looks the same in the four quarters of
// `image`: each pixel of the lower right quarter is worked out once and
// copied into its mirror images, the same values a pixel-by-pixel pass gives.
void addRing(QImage& image, QPointF centre, double radius, double line, QRgb color) {
    const double inner = radius - line / 2, outer = radius + line / 2;
    const double a = qAlpha(color) / 255.0;
    const double twiceX = 2 * centre.x(), twiceY = 2 * centre.y();
    const bool mirrored = twiceX == std::floor(twiceX) && twiceY == std::floor(twiceY);
    const int width = image.width(), height = image.height();
    // The pixel across the centre from pixel x (or row y).
    const int mirrorSumX = static_cast<int>(twiceX) - 1, mirrorSumY = static_cast<int>(twiceY) - 1;
    const int firstRow = mirrored ? std::max(0, static_cast<int>(std::floor(centre.y()))) : 0;
    const int firstColumn = mirrored ? std::max(0, static_cast<int>(std::floor(centre.x()))) : 0;
    for (int y = firstRow; y < height; ++y) {
        const double dy = y + 0.5 - centre.y();
        // Only the pixels near the line: between the circles one pixel
        // inside and one outside it.
        const double far = (outer + 1) * (outer + 1) - dy * dy;
        if (far <= 0) continue;
        const double reach = std::sqrt(far);
        const double nearSquared = inner > 1 ? (inner - 1) * (inner - 1) - dy * dy : 0;
        const double hole = nearSquared > 0 ? std::sqrt(nearSquared) : 0;
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        const int mirrorY = mirrorSumY - y;
        QRgb* mirrorRow = mirrored && mirrorY != y && mirrorY >= 0 && mirrorY < height
                              ? reinterpret_cast<QRgb*>(image.scanLine(mirrorY))
                              : nullptr;
        auto span = [&](double from, double to) {
            const int first = std::max(firstColumn, static_cast<int>(std::floor(centre.x() + from - 0.5)));
            const int last = std::min(width - 1, static_cast<int>(std::ceil(centre.x() + to - 0.5)));
            for (int x = first; x <= last; ++x) {
                const double dx = x + 0.5 - centre.x();
                const double d = std::sqrt(dx * dx + dy * dy);
                const double coverage = std::clamp(std::min(d + 0.5, outer) - std::max(d - 0.5, inner), 0.0, 1.0);
                if (coverage <= 0) continue;
                const QRgb under = row[x];
                const double keep = 1 - a * coverage;
                // Both terms are positive: adding a half and truncating rounds.
                auto channel = [&](int over, int below) {
                    return static_cast<int>(over * coverage + below * keep + 0.5);
                };
                const QRgb blended = qRgba(channel(qRed(color), qRed(under)), channel(qGreen(color), qGreen(under)),
                                           channel(qBlue(color), qBlue(under)), channel(qAlpha(color), qAlpha(under)));
                row[x] = blended;
                if (!mirrored) continue;
                const int mirrorX = mirrorSumX - x;
                const bool hasMirrorX = mirrorX != x && mirrorX >= 0 && mirrorX < width;
                if (hasMirrorX) row[mirrorX] = blended;
                if (mirrorRow) {
                    mirrorRow[x] = blended;
                    if (hasMirrorX) mirrorRow[mirrorX] = blended;
                }
            }
        };
        if (mirrored) {
            span(hole, reach);
        } else if (hole > 0) {
            span(-reach, -hole);
            span(hole, reach);
        } else {
            span(-reach, reach);
        }
    }
}

}  // namespace

std::array<GuideMenuBarReadyIllustration::Ring, 3> GuideMenuBarReadyIllustration::stillRings() {
    return {{{132, 0.30}, {168, 0.18}, {204, 0.09}}};
}

GuideMenuBarReadyIllustration::GuideMenuBarReadyIllustration(GuideSceneContext context)
    : GuideScene(std::move(context)),
      spread_{Animated<double>(clock(), 0), Animated<double>(clock(), 0), Animated<double>(clock(), 0)} {}

std::array<GuideMenuBarReadyIllustration::Ring, 3> GuideMenuBarReadyIllustration::ringsAt(
    GuideClock::Duration at) const {
    if (reduceMotion_) return stillRings();
    std::array<Ring, 3> rings;
    for (int i = 0; i < 3; ++i) {
        const double amount = spread_[i].valueAt(at);
        rings[i] = {kRingSide * (1 + amount), 0.4 * std::max(0.0, kRingOpacity * (1 - amount))};
    }
    return rings;
}

void GuideMenuBarReadyIllustration::startSpreading() {
    for (int i = 0; i < 3; ++i) {
        spread_[i].set(0);
        spread_[i].animate(1, ringCurve(i));
    }
    wake();
}

void GuideMenuBarReadyIllustration::stopSpreading() {
    for (auto& ring : spread_) ring.set(0);
}

void GuideMenuBarReadyIllustration::appear(bool reduceMotion) {
    onScreen_ = true;
    reduceMotion_ = reduceMotion;
    isAnimating_ = true;
    if (!reduceMotion) startSpreading();
}

void GuideMenuBarReadyIllustration::disappear() {
    // The rings keep their motion while the scene fades out; nothing starts again.
    onScreen_ = false;
}

void GuideMenuBarReadyIllustration::setReduceMotion(bool reduceMotion) {
    if (!onScreen_ || reduceMotion == reduceMotion_) return;
    reduceMotion_ = reduceMotion;
    // Switched off while showing: the rings spread again from their start.
    if (reduceMotion) {
        stopSpreading();
    } else {
        startSpreading();
    }
    wake();
}

bool GuideMenuBarReadyIllustration::isMoving() const {
    if (!onScreen_ || reduceMotion_) return false;
    return std::any_of(spread_.begin(), spread_.end(), [](const auto& r) { return r.isAnimating(); });
}

QRectF GuideMenuBarReadyIllustration::movingArea(const QRectF& rect) const {
    // The widest ring: twice its side, with its line grown as much.
    const double half = kRingSide + 2 * kRingLine;
    return QRectF(rect.center().x() - half, rect.center().y() - half, 2 * half, 2 * half);
}

void GuideMenuBarReadyIllustration::paint(QPainter& p, const QRectF& rect, const GuideTheme& theme) {
    const QPointF c = rect.center();
    const QColor accent = theme.colors().accent;
    paintBlurredShape(p, BlurShape::Ellipse, QRectF(c.x() - kGlowSide / 2, c.y() - kGlowSide / 2, kGlowSide, kGlowSide),
                      0, withOpacity(accent, kGlowOpacity), kGlowBlur);
    paintRings(p, c, ringsAt(clock().now()), accent);
    const QRectF icon(c.x() - kIconSide / 2, c.y() - kIconSide / 2, kIconSide, kIconSide);
    const double inset = kIconSide * 8.0 / 128.0;
    paintShadow(p, icon.adjusted(inset, inset, -inset, -inset), kIconSide * 26.0 / 128.0, withOpacity(Qt::black, 0.2),
                12, {0, 6});
    drawAppIcon(p, icon);
}

void GuideMenuBarReadyIllustration::paintRings(QPainter& p, QPointF c, const std::array<Ring, 3>& rings,
                                               const QColor& accent) {
    // A spreading ring's line grows with it (the ring is scaled as a whole).
    auto lineOf = [&](const Ring& ring) { return reduceMotion_ ? kRingLine : kRingLine * ring.side / kRingSide; };
    const QTransform device = p.deviceTransform();
    if (device.type() > QTransform::TxScale || device.m11() != device.m22()) {
        // Turned or stretched (never on screen): Qt's strokes.
        for (const auto& ring : rings) {
            if (ring.opacity <= 0) continue;
            p.setPen(QPen(withOpacity(accent, ring.opacity), lineOf(ring)));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(c, ring.side / 2, ring.side / 2);
        }
        return;
    }
    // The rings change on every frame: they are worked out pixel by pixel into
    // one image and copied, which costs a small part of stroking three large
    // antialiased circles (Qt builds a path for each and hands its spans to
    // worker threads).
    const double scale = device.m11();
    double reach = 0;
    for (const auto& ring : rings) reach = std::max(reach, (ring.side + lineOf(ring)) / 2 * scale);
    const QPointF centre = device.map(c);
    const int half = static_cast<int>(std::ceil(reach)) + 2;
    const QRect pixels(static_cast<int>(std::floor(centre.x())) - half, static_cast<int>(std::floor(centre.y())) - half,
                       2 * half + 1, 2 * half + 1);
    if (ringPixels_.size() != pixels.size()) ringPixels_ = QImage(pixels.size(), QImage::Format_ARGB32_Premultiplied);
    ringPixels_.fill(Qt::transparent);
    for (const auto& ring : rings) {
        if (ring.opacity <= 0) continue;
        addRing(ringPixels_, centre - pixels.topLeft(), ring.side / 2 * scale, lineOf(ring) * scale,
                qPremultiply(withOpacity(accent, ring.opacity).rgba()));
    }
    drawImageInto(p, device.inverted().mapRect(QRectF(pixels)), ringPixels_);
}

}  // namespace vt
