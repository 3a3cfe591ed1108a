/*
 * Paints the presenter page's mock slide editor and works out the colours, caption and rectangles
 * it needs. A change of application starts two animated values, the accent and the caption
 * crossfade, and the next paint reads both at one clock time. Paint first takes over the theme's
 * scheme, then asks for a layout of the frame, then draws back to front: glows, the card's
 * shadows, the card. The layout is in unrotated coordinates; the rotation is put on the painter,
 * so the card code works with upright rectangles.
 */
#include "guide/panel/guide_presenter_backdrop.h"

#include <QPainterPath>

#include "guide/toolkit/guide_mock.h"
#include "guide/toolkit/guide_painting.h"

namespace vt {

namespace {

constexpr double kCardRadius = 18;
constexpr double kCardPadding = 18;
constexpr double kCardRowSpacing = 14;
constexpr double kCaptionSize = 11;
constexpr double kCaptionMinimumScale = 0.82;

struct BarSpec {
    double height;
    double darkOpacity;
};
// The slide's bar chart, left to right; light mode uses 0.56 of each opacity.
constexpr std::array<BarSpec, 4> kBars{{{26, 0.24}, {42, 0.36}, {32, 0.28}, {52, 0.44}}};
constexpr double kLightBarFactor = 0.56;

// Draws the card upright in the coordinates it is given; the caller has already rotated the
// painter. Sizes inside the card are fixed, so a larger card gains empty room rather than larger
// shapes. The caption amount runs from 0, only the previous caption, to 1, only the current one.
void paintCard(QPainter& p, const QRectF& card, const QColor& accent, const QString& caption,
               const QString& previousCaption, double captionAmount, const GuideTheme& theme) {
    const bool dark = theme.isDark();
    const QColor white = Qt::white, black = Qt::black;
    QLinearGradient surface(card.topLeft(), card.bottomRight());
    if (dark) {
        surface.setColorAt(0, withOpacity(white, 0.13));
        surface.setColorAt(1, withOpacity(black, 0.22));
    } else {
        surface.setColorAt(0, withOpacity(white, 0.88));
        surface.setColorAt(0.5, withOpacity(accent, 0.12));
        surface.setColorAt(1, withOpacity(white, 0.64));
    }
    fillRoundedRect(p, card, kCardRadius, surface);

    const QRectF content = card.adjusted(kCardPadding, kCardPadding, -kCardPadding, -kCardPadding);
    // Title row: dots, caption, a spacer and the accent badge.
    constexpr double kBadgeWidth = 50, kBadgeHeight = 7, kRowSpacing = 8;
    const QFont font = guideFont(kCaptionSize, QFont::Medium);
    // What is left for the caption after the dots, the badge (50) and three gaps of 8: dots to
    // caption, caption to spacer, spacer to badge.
    const double captionRoom = content.width() - mockWindowDotsSize().width() - kBadgeWidth - 3 * kRowSpacing;
    const auto current = fitOneLine(caption, font, captionRoom, kCaptionMinimumScale);
    // The tallest of the three sets the row, and each is then centred on rowMid.
    const double rowHeight = std::max({mockWindowDotsSize().height(), current.height, kBadgeHeight});
    const double rowMid = content.top() + rowHeight / 2;
    paintMockWindowDots(p, {content.left(), rowMid - mockWindowDotsSize().height() / 2});
    const QColor captionColor = dark ? withOpacity(white, 0.70) : withOpacity(black, 0.46);
    const double captionLeft = content.left() + mockWindowDotsSize().width() + kRowSpacing;
    auto drawCaption = [&](const OneLineText& line, double opacity) {
        if (opacity <= 0) return;
        p.save();
        // Multiplies into the painter's opacity so that a layer fading as a whole keeps its fade;
        // the cap stops an amount above 1 from making the caption stronger than the rest of the
        // card.
        p.setOpacity(p.opacity() * std::min(opacity, 1.0));
        drawOneLine(p, QRectF(captionLeft, rowMid - line.height / 2, line.width, line.height), line, captionColor);
        p.restore();
    };
    // The outgoing caption is drawn first and only when its text differs. With equal texts the
    // current one is drawn once at full opacity, since two half-faded copies would look dimmer
    // than one solid line.
    if (captionAmount < 1 && previousCaption != caption)
        drawCaption(fitOneLine(previousCaption, font, captionRoom, kCaptionMinimumScale), 1 - captionAmount);
    drawCaption(current, previousCaption != caption ? captionAmount : 1.0);
    fillCapsule(p, QRectF(content.right() - kBadgeWidth, rowMid - kBadgeHeight / 2, kBadgeWidth, kBadgeHeight),
                withOpacity(accent, dark ? 0.28 : 0.16));

    // Content row: thumbnails, then the slide; both centred on the row.
    constexpr double kThumbW = 38, kThumbH = 25, kThumbSpacing = 8, kThumbColumn = 46, kThumbRadius = 6;
    constexpr double kTitleW = 108, kTitleH = 9, kSubtitleW = 150, kSubtitleH = 7, kSlideSpacing = 11;
    constexpr double kBarWidth = 14, kBarSpacing = 7, kBarRadius = 4, kBarTopPadding = 5, kTallestBar = 52;
    // Thumbnails: 3 * 25 + 2 * 8 = 91. Slide: 9 + 11 + 7 + 11 + 5 + 52 = 95. The slide sets the
    // row height, and the thumbnails start 2 below its top.
    const double thumbsHeight = 3 * kThumbH + 2 * kThumbSpacing;
    const double slideHeight = kTitleH + kSlideSpacing + kSubtitleH + kSlideSpacing + kBarTopPadding + kTallestBar;
    const double contentTop = content.top() + rowHeight + kCardRowSpacing;
    const double rowH = std::max(thumbsHeight, slideHeight);
    const double mid = contentTop + rowH / 2;
    double y = mid - thumbsHeight / 2;
    const double thumbLeft = content.left() + (kThumbColumn - kThumbW) / 2;
    for (int i = 0; i < 3; ++i) {
        const QColor fill = i == 0 ? withOpacity(accent, dark ? 0.34 : 0.16)
                                   : (dark ? withOpacity(white, 0.12) : withOpacity(black, 0.07));
        fillRoundedRect(p, QRectF(thumbLeft, y, kThumbW, kThumbH), kThumbRadius, fill);
        y += kThumbH + kThumbSpacing;
    }
    const double slideLeft = content.left() + kThumbColumn + kCardRowSpacing;
    double sy = mid - slideHeight / 2;
    fillCapsule(p, QRectF(slideLeft, sy, kTitleW, kTitleH), dark ? withOpacity(white, 0.34) : withOpacity(black, 0.18));
    sy += kTitleH + kSlideSpacing;
    fillCapsule(p, QRectF(slideLeft, sy, kSubtitleW, kSubtitleH),
                dark ? withOpacity(white, 0.20) : withOpacity(black, 0.11));
    sy += kSubtitleH + kSlideSpacing + kBarTopPadding;
    // The bars stand on a common baseline: the 52 bar starts at sy, the 26 bar 26 below it.
    const double barsBottom = sy + kTallestBar;
    double bx = slideLeft;
    for (const auto& bar : kBars) {
        // In light mode the tallest bar gets 0.44 * 0.56, about 0.25.
        const double opacity = dark ? bar.darkOpacity : bar.darkOpacity * kLightBarFactor;
        fillRoundedRect(p, QRectF(bx, barsBottom - bar.height, kBarWidth, bar.height), kBarRadius,
                        withOpacity(accent, opacity));
        bx += kBarWidth + kBarSpacing;
    }
}

}  // namespace

QColor presenterAccentColor(PresenterAppType app, GuideColorScheme scheme) {
    const bool dark = scheme == GuideColorScheme::Dark;
    switch (app) {
        case PresenterAppType::powerPoint: return dark ? GuideIllustrationPalette::warmOrange() : srgb(1.0, 0.56, 0.30);
        case PresenterAppType::keynote: return dark ? GuideIllustrationPalette::keynoteBlue() : srgb(0.34, 0.62, 1.0);
        case PresenterAppType::googleSlides:
            return dark ? GuideIllustrationPalette::slidesAmber() : srgb(1.0, 0.78, 0.24);
    }
    // Reached only by a value outside the enumerators; it gets the PowerPoint accent, matching the
    // caption's fallback.
    return dark ? GuideIllustrationPalette::warmOrange() : srgb(1.0, 0.56, 0.30);
}

const char* presenterCaption(PresenterAppType app) {
    switch (app) {
        case PresenterAppType::powerPoint: return "Microsoft PowerPoint";
        case PresenterAppType::keynote: return "Apple Keynote";
        case PresenterAppType::googleSlides: return "Google Slides";
    }
    return "Microsoft PowerPoint";
}

PresenterBackdropLayout presenterBackdropLayout(const QRectF& frame, GuideColorScheme scheme) {
    const bool dark = scheme == GuideColorScheme::Dark;
    const double w = frame.width(), h = frame.height();
    const QPointF c = frame.center();
    // Offsets move the rectangle away from the frame's centre, positive to the right and down. For
    // a 400 by 300 frame at the origin the card is 364 by 216, moved by (-2, -3), so its top left
    // is (16, 39).
    auto centred = [&](double width, double height, double dx, double dy) {
        return QRectF(c.x() - width / 2 + dx, c.y() - height / 2 + dy, width, height);
    };
    PresenterBackdropLayout l;
    l.glowA = dark ? centred(w * 0.78, h * 0.48, w * 0.03, h * 0.03) : centred(w * 0.92, h * 0.56, w * 0.03, h * 0.03);
    l.glowB =
        dark ? centred(w * 0.64, h * 0.30, w * -0.04, h * -0.12) : centred(w * 0.82, h * 0.42, w * -0.04, h * -0.12);
    l.glowABlur = dark ? 42 : 58;
    l.glowBBlur = dark ? 38 : 54;
    l.card = centred(w * 0.91, h * 0.72, w * -0.005, h * -0.01);
    return l;
}

// Both application fields start equal and the caption amount at 1, so the first paint shows one
// solid caption and nothing moves.
GuidePresenterAppBackdrop::GuidePresenterAppBackdrop(const GuideClock& clock, PresenterAppType app,
                                                     GuideColorScheme scheme)
    : clock_(&clock),
      app_(app),
      previousApp_(app),
      scheme_(scheme),
      accent_(clock, presenterAccentColor(app, scheme)),
      caption_(clock, 1) {}

// Choosing the same application again returns early, so a running crossfade is not restarted. The
// old application must be stored before it is overwritten. The caption goes back to 0 on each
// change, so a change during a fade starts a new one from the application just left.
void GuidePresenterAppBackdrop::setApp(PresenterAppType app) {
    if (app == app_) return;
    previousApp_ = app_;
    app_ = app;
    accent_.animate(presenterAccentColor(app, scheme_), appSpring());
    caption_.set(0);
    caption_.animate(1, appSpring());
}

// The early return matters because paint calls this on every frame: without it the accent would be
// put at its final colour each time and the spring would never be seen. The caption does not
// depend on the scheme and keeps fading.
void GuidePresenterAppBackdrop::setColorScheme(GuideColorScheme scheme) {
    if (scheme == scheme_) return;
    scheme_ = scheme;
    accent_.set(presenterAccentColor(app_, scheme));
}

void GuidePresenterAppBackdrop::paint(QPainter& p, const QRectF& frame, const GuideTheme& theme) {
    setColorScheme(theme.scheme);
    const auto now = clock_->now();
    const bool dark = theme.isDark();
    const QColor accent = accent_.valueAt(now);
    const auto layout = presenterBackdropLayout(frame, theme.scheme);
    paintBlurredShape(p, BlurShape::Ellipse, layout.glowA, 0, withOpacity(accent, dark ? 0.34 : 0.13),
                      layout.glowABlur);
    paintBlurredShape(p, BlurShape::Ellipse, layout.glowB, 0, withOpacity(Qt::white, dark ? 0.08 : 0.36),
                      layout.glowBBlur);

    p.save();
    // Rotates about the card's centre instead of the painter's origin, which would also swing the
    // card sideways.
    const QPointF centre = layout.card.center();
    p.translate(centre);
    p.rotate(layout.cardRotation);
    p.translate(-centre);
    // Two shadows under the card: one in the accent, one in black. They fall
    // only outside the card, whose fill is translucent: seen through it they
    // would grey the card.
    p.save();
    // The clip is a rectangle one frame size larger than the card on each side, leaving room for
    // the blur and offset, with the card's rounded shape cut out. Intersecting keeps any clip the
    // caller has set.
    QPainterPath outside;
    outside.addRect(layout.card.adjusted(-frame.width(), -frame.height(), frame.width(), frame.height()));
    p.setClipPath(outside.subtracted(continuousRoundedRect(layout.card, kCardRadius)), Qt::IntersectClip);
    paintShadow(p, layout.card, kCardRadius, withOpacity(accent, dark ? 0.22 : 0.08), dark ? 26 : 30,
                {0, dark ? 14.0 : 10.0});
    paintShadow(p, layout.card, kCardRadius, withOpacity(Qt::black, dark ? 0.32 : 0.07), dark ? 24 : 18,
                {0, dark ? 15.0 : 9.0});
    // Ends the clip before the card is drawn; inside it the whole card would be cut away.
    p.restore();
    paintCard(p, layout.card, accent, QString::fromUtf8(presenterCaption(app_)),
              QString::fromUtf8(presenterCaption(previousApp_)), caption_.valueAt(now), theme);
    p.restore();
}

}  // namespace vt
