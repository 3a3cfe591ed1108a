/*
 * Picks a light or dark scheme from a Qt palette and supplies the guide's colours for it. The
 * scheme tables are function-local statics, built on first use and returned by reference, so
 * callers share one constant set and may keep the reference. GuidePalette and GuideMockPalette
 * derive their colours from GuideSystemColors through withOpacity, so editing a label or separator
 * colour there shifts them too.
 */
#include "guide/toolkit/guide_theme.h"

#include <algorithm>

namespace vt {

// Decides by the lightness of the active window background: a grey of 0.196 gives Dark, 0.93 gives
// Light, and exactly 0.5 counts as Light.
GuideColorScheme colorSchemeFromPalette(const QPalette& palette) {
    return palette.color(QPalette::Active, QPalette::Window).lightnessF() < 0.5 ? GuideColorScheme::Dark
                                                                                : GuideColorScheme::Light;
}

QColor srgb(double red, double green, double blue, double opacity) {
    return QColor::fromRgbF(static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue),
                            static_cast<float>(opacity));
}

// Scales the alpha the colour already has instead of replacing it: 0.5 at opacity 0.07 becomes
// 0.035. The clamp keeps the product in the range setAlphaF accepts when `opacity` is above 1 or
// negative.
QColor withOpacity(const QColor& color, double opacity) {
    QColor out = color.toRgb();
    out.setAlphaF(static_cast<float>(std::clamp(color.alphaF() * opacity, 0.0, 1.0)));
    return out;
}

const GuideSystemColors& GuideSystemColors::forScheme(GuideColorScheme scheme) {
    // The usual desktop values of a light and a dark theme: near-black and
    // near-white labels, a blue accent, and state colours bright enough to
    // read on either background.
    static const GuideSystemColors light{
        .primary = srgb(0, 0, 0, 0.85),
        .secondary = srgb(0, 0, 0, 0.5),
        .accent = srgb(0.0, 0.48, 1.0),
        .green = srgb(0.16, 0.70, 0.29),
        .orange = srgb(1.0, 0.58, 0.0),
        .separator = srgb(0, 0, 0, 0.1),
        .windowBackground = srgb(0.93, 0.93, 0.93),
    };
    // Designated initialisers must follow the struct's declaration order, so a new colour goes at
    // the same position in both tables.
    static const GuideSystemColors dark{
        .primary = srgb(1, 1, 1, 0.85),
        .secondary = srgb(1, 1, 1, 0.55),
        .accent = srgb(0.04, 0.52, 1.0),
        .green = srgb(0.19, 0.82, 0.35),
        .orange = srgb(1.0, 0.62, 0.04),
        .separator = srgb(1, 1, 1, 0.1),
        .windowBackground = srgb(0.196, 0.196, 0.196),
    };
    return scheme == GuideColorScheme::Dark ? dark : light;
}

const GuidePalette& GuidePalette::forScheme(GuideColorScheme scheme) {
    // The alphas multiply: for Light the results are 0.5 × 0.07 = 0.035, 0.5 × 0.12 = 0.06 and 0.1
    // × 0.5 = 0.05.
    auto make = [](GuideColorScheme s) {
        const auto& c = GuideSystemColors::forScheme(s);
        return GuidePalette{withOpacity(c.secondary, 0.07), withOpacity(c.secondary, 0.12),
                            withOpacity(c.separator, 0.5)};
    };
    static const GuidePalette light = make(GuideColorScheme::Light);
    static const GuidePalette dark = make(GuideColorScheme::Dark);
    return scheme == GuideColorScheme::Dark ? dark : light;
}

const GuideMockPalette& GuideMockPalette::forScheme(GuideColorScheme scheme) {
    static const GuideMockPalette light{
        withOpacity(GuideSystemColors::forScheme(GuideColorScheme::Light).primary, 0.1)};
    static const GuideMockPalette dark{withOpacity(GuideSystemColors::forScheme(GuideColorScheme::Dark).primary, 0.1)};
    return scheme == GuideColorScheme::Dark ? dark : light;
}

QColor GuideMockPalette::iconTileTop() { return srgb(0.35, 0.65, 1.0); }
QColor GuideMockPalette::iconTileBottom() { return srgb(0.0, 0.42, 0.98); }

// Both ends have x = 0, so the colour varies only with y. `top` and `bottom` are in the
// coordinates of the shape being filled: with 10 and 50, y = 30 gets the even mix (0.175, 0.535,
// 0.99).
QLinearGradient GuideMockPalette::iconTileGradient(double top, double bottom) {
    QLinearGradient gradient(0, top, 0, bottom);
    gradient.setColorAt(0, iconTileTop());
    gradient.setColorAt(1, iconTileBottom());
    return gradient;
}

// The illustration colours take no scheme, so they are the same in light and dark.
const QColor& GuideIllustrationPalette::warmOrange() {
    static const QColor c = srgb(1.0, 0.48, 0.18);
    return c;
}
const QColor& GuideIllustrationPalette::crimson() {
    static const QColor c = srgb(0.91, 0.07, 0.27);
    return c;
}
const QColor& GuideIllustrationPalette::keynoteBlue() {
    static const QColor c = srgb(0.10, 0.46, 0.95);
    return c;
}
const QColor& GuideIllustrationPalette::slidesAmber() {
    static const QColor c = srgb(0.98, 0.72, 0.13);
    return c;
}
const QColor& GuideIllustrationPalette::emberBrown() {
    static const QColor c = srgb(0.15, 0.03, 0.00);
    return c;
}
const QColor& GuideIllustrationPalette::nightBlack() {
    static const QColor c = srgb(0.02, 0.00, 0.01);
    return c;
}

}  // namespace vt
