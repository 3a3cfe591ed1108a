#pragma once

#include <QColor>
#include <QLinearGradient>
#include <QPalette>

namespace vt {

// The guide draws one of two looks; a view that differs by appearance picks
// on Dark and treats every other scheme as light.
enum class GuideColorScheme { Light, Dark };

// Dark when the palette's window colour has lightness below 0.5.
GuideColorScheme colorSchemeFromPalette(const QPalette& palette);

// The system colours the guide uses, one row per scheme. They stand for the
// desktop's label, accent and state colours; the guide fixes them here so it
// looks the same on every desktop theme.
struct GuideSystemColors {
    QColor primary;    // label text
    QColor secondary;  // secondary label text
    QColor accent;     // the accent (also the tint)
    QColor green;
    QColor orange;
    QColor separator;         // divider lines
    QColor windowBackground;  // a window's background
    QColor white{Qt::white};
    QColor black{Qt::black};

    static const GuideSystemColors& forScheme(GuideColorScheme scheme);
};

// `color` with its opacity multiplied by `opacity` (a system colour that is
// itself translucent stays proportionally so).
QColor withOpacity(const QColor& color, double opacity);
// An sRGB colour from components 0…1.
QColor srgb(double red, double green, double blue, double opacity = 1.0);

// What every guide painter reads besides its snapshot.
struct GuideTheme {
    GuideColorScheme scheme = GuideColorScheme::Light;
    bool reduceMotion = false;

    bool isDark() const { return scheme == GuideColorScheme::Dark; }
    const GuideSystemColors& colors() const { return GuideSystemColors::forScheme(scheme); }
};

// The neutral colours of the guide's cards and boxes.
struct GuidePalette {
    QColor cardFill;       // secondary at 0.07
    QColor cardHoverFill;  // secondary at 0.12
    QColor cardStroke;     // separator at 0.5

    static const GuidePalette& forScheme(GuideColorScheme scheme);
};

// Shared constants of the side panel's mock interface.
struct GuideMockPalette {
    QColor placeholderFill;  // primary at 0.1: placeholder text bars

    static const GuideMockPalette& forScheme(GuideColorScheme scheme);
    // The blue icon tile of the mock privacy pane, top to bottom over `top`…`bottom`.
    static QLinearGradient iconTileGradient(double top, double bottom);
    static QColor iconTileTop();
    static QColor iconTileBottom();
};

// Six fixed colours of the side panel.
struct GuideIllustrationPalette {
    static const QColor& warmOrange();
    static const QColor& crimson();
    static const QColor& keynoteBlue();
    static const QColor& slidesAmber();
    static const QColor& emberBrown();
    static const QColor& nightBlack();
};

}  // namespace vt
