#pragma once

#include <QImage>
#include <array>

#include "guide/panel/guide_scene.h"
#include "guide/toolkit/animated.h"

// The completion page's scene: the application's icon on a soft accent glow,
// with three rings spreading out from behind it, one after another, for as
// long as it shows. Under reduce motion the rings stand still.

namespace vt {

class GuideMenuBarReadyIllustration final : public GuideScene {
public:
    // Each ring grows from 118 pt to twice that while it fades on a 2.6 s
    // ease-out, again and again; the rings start 0.85 s apart.
    static constexpr double kRingSide = 118;
    static constexpr double kRingOpacity = 0.55;
    static constexpr Seconds kRingCycle = 2.6;
    static constexpr Seconds kRingStagger = 0.85;
    static Curve ringCurve(int index) {
        return Curve::easeOut(kRingCycle).repeatForever().delayed(index * kRingStagger);
    }

    struct Ring {
        double side = 0;     // across, in points
        double opacity = 0;  // of the accent
    };
    // The rings drawn at `at`: three spreading or three still ones.
    std::array<Ring, 3> ringsAt(GuideClock::Duration at) const;
    // The still rings of reduce motion, inner first.
    static std::array<Ring, 3> stillRings();

    explicit GuideMenuBarReadyIllustration(GuideSceneContext context);

    bool isAnimating() const { return isAnimating_; }
    bool reduceMotion() const { return reduceMotion_; }

    void appear(bool reduceMotion) override;
    void disappear() override;
    void setReduceMotion(bool reduceMotion) override;
    void paint(QPainter& painter, const QRectF& rect, const GuideTheme& theme) override;
    bool isMoving() const override;
    QRectF movingArea(const QRectF& rect) const override;

private:
    void startSpreading();
    void stopSpreading();
    void paintRings(QPainter& painter, QPointF centre, const std::array<Ring, 3>& rings, const QColor& accent);

    bool isAnimating_ = false;
    bool reduceMotion_ = false;
    bool onScreen_ = false;
    // Each ring's progress through its cycle: 0 its starting look, 1 spread out.
    std::array<Animated<double>, 3> spread_;
    // The rings' pixels, drawn again on each frame.
    QImage ringPixels_;
};

}  // namespace vt
