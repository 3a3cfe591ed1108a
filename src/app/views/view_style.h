#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

class QWidget;

namespace vt {

// Font sizes in the windows are given as on a 13-point body text and follow the
// user's font size: `size` 15 is 15/13 of the application font.
inline constexpr qreal kBodyTextSize = 13;
QFont scaledFont(const QFont& base, qreal size, QFont::Weight weight = QFont::Normal);
QFont scaledFont(const QWidget* widget, qreal size, QFont::Weight weight = QFont::Normal);

// A fixed-pitch font for licence texts, `size` as above. Some platform themes
// answer the fixed-font query with a proportional family; a fixed-pitch style
// hint and "monospace" then take over.
QFont monospaceFont(qreal size);

// The accent for symbols and tinted tiles: the palette's highlight, made
// lighter on dark windows (darker on light ones) until it keeps 4.5:1 against
// the window colour.
QColor accentColor(const QPalette& palette);

// WCAG relative luminance and contrast ratio.
double relativeLuminance(const QColor& color);
double contrastRatio(const QColor& a, const QColor& b);

}  // namespace vt
