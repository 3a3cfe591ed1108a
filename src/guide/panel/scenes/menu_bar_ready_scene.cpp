#include "guide/panel/scenes/menu_bar_ready_scene.h"

#include "guide/toolkit/guide_painting.h"

namespace vt {

namespace {
constexpr double kGlowSide = 150, kGlowOpacity = 0.12, kGlowBlur = 26;
constexpr double kIconSide = 104;
constexpr double kRingLine = 1.5;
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
    // A spreading ring's line grows with it (the ring is scaled as a whole).
    for (const auto& ring : ringsAt(clock().now())) {
        if (ring.opacity <= 0) continue;
        const double line = reduceMotion_ ? kRingLine : kRingLine * ring.side / kRingSide;
        p.setPen(QPen(withOpacity(accent, ring.opacity), line));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(c, ring.side / 2, ring.side / 2);
    }
    const QRectF icon(c.x() - kIconSide / 2, c.y() - kIconSide / 2, kIconSide, kIconSide);
    const double inset = kIconSide * 8.0 / 128.0;
    paintShadow(p, icon.adjusted(inset, inset, -inset, -inset), kIconSide * 26.0 / 128.0, withOpacity(Qt::black, 0.2),
                12, {0, 6});
    drawAppIcon(p, icon);
}

}  // namespace vt
