#pragma once

#include <QColor>
#include <QPainter>
#include <QRectF>

#include "core/types.h"
#include "guide/model/guide_clock.h"
#include "guide/toolkit/animated.h"
#include "guide/toolkit/guide_theme.h"

// The presenter page's backdrop: two glows tinted with the chosen
// application's accent and a tilted mock slide editor over them. Picking
// another application recolours everything on one critically damped spring.

namespace vt {

// The accent of a presenter application in a colour scheme.
QColor presenterAccentColor(PresenterAppType app, GuideColorScheme scheme);
// The text of the card's title bar (shown verbatim, never translated).
const char* presenterCaption(PresenterAppType app);

// Every rectangle of the backdrop for a backdrop frame, before the card's
// rotation; the glows with their offsets applied.
struct PresenterBackdropLayout {
    QRectF glowA;
    QRectF glowB;
    double glowABlur = 0;
    double glowBBlur = 0;
    QRectF card;  // offset included; rotated by cardRotation degrees about its centre
    double cardRotation = -2;
};
PresenterBackdropLayout presenterBackdropLayout(const QRectF& frame, GuideColorScheme scheme);

class GuidePresenterAppBackdrop {
public:
    // The spring every change of the chosen application travels on.
    static Curve appSpring() { return Curve::spring(0.28, 1.0); }

    GuidePresenterAppBackdrop(const GuideClock& clock, PresenterAppType app, GuideColorScheme scheme);

    void setApp(PresenterAppType app);
    // A scheme change is not animated.
    void setColorScheme(GuideColorScheme scheme);

    PresenterAppType app() const { return app_; }
    // The accent at now(), on its way when the application just changed.
    QColor accent() const { return accent_.value(); }
    QColor accentAt(GuideClock::Duration at) const { return accent_.valueAt(at); }
    // How far the caption has crossfaded to the current application's (0…1).
    double captionAmountAt(GuideClock::Duration at) const { return caption_.valueAt(at); }

    void paint(QPainter& painter, const QRectF& frame, const GuideTheme& theme);
    bool isMoving() const { return accent_.isAnimating() || caption_.isAnimating(); }

private:
    const GuideClock* clock_;
    PresenterAppType app_;
    PresenterAppType previousApp_;
    GuideColorScheme scheme_;
    Animated<QColor> accent_;
    Animated<double> caption_;
};

}  // namespace vt
