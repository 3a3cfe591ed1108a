#include "app/views/view_style.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace vt {

namespace {
// WCAG's level for text, kept by symbols too so they read as well as the words beside them.
constexpr double kAccentContrast = 4.5;
}  // namespace

QColor secondaryTextColor(const QPalette& palette) { return palette.color(QPalette::PlaceholderText); }

QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(alpha);
    return color;
}

void setTextColor(QWidget* widget, const QColor& color) {
    auto palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

QFont scaledFont(const QFont& base, qreal size, QFont::Weight weight) {
    QFont font = base;
    if (base.pointSizeF() > 0) {
        font.setPointSizeF(base.pointSizeF() * size / kBodyTextSize);
    } else {
        font.setPixelSize(std::max(1, static_cast<int>(std::lround(base.pixelSize() * size / kBodyTextSize))));
    }
    font.setWeight(weight);
    return font;
}

QFont scaledFont(const QWidget* widget, qreal size, QFont::Weight weight) {
    return scaledFont(widget ? widget->font() : QApplication::font(), size, weight);
}

QFont monospaceFont(qreal size) {
    auto font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (!QFontInfo(font).fixedPitch()) {
        font.setFamilies(
            {QStringLiteral("monospace"), QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono")});
        font.setStyleHint(QFont::Monospace);
        font.setFixedPitch(true);
    }
    return scaledFont(font.pointSizeF() > 0 || font.pixelSize() > 0 ? font : QApplication::font(), size);
}

double relativeLuminance(const QColor& color) {
    auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    const auto c = color.toRgb();
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor accentColor(const QPalette& palette) {
    const auto window = palette.color(QPalette::Window);
    const auto highlight = palette.color(QPalette::Highlight);
    if (contrastRatio(highlight, window) >= kAccentContrast) return highlight;
    auto accent = highlight.toHsl();
    const bool dark = window.lightnessF() < 0.5;
    for (int step = 0; step < 20 && contrastRatio(accent, window) < kAccentContrast; ++step) {
        const auto lightness = std::clamp(accent.lightnessF() + (dark ? 0.05 : -0.05), 0.0, 1.0);
        accent.setHslF(accent.hslHueF(), accent.hslSaturationF(), lightness, accent.alphaF());
    }
    return accent.toRgb();
}

}  // namespace vt
