#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QRectF>
#include <string>

#include "guide/toolkit/guide_blocks.h"
#include "guide/toolkit/guide_painting.h"
#include "guide/toolkit/guide_theme.h"

class QPainter;
class QLabel;

namespace vt {

// The system colours the guide's pages are drawn with, taken from the palette
// so that they follow the theme.
struct GuideColors {
    QColor primary;    // text
    QColor secondary;  // secondary text and symbols
    QColor accent;
    QColor separator;
    QColor windowBackground;
    QColor green{52, 199, 89};
    QColor orange{255, 149, 0};

    static GuideColors from(const QPalette& palette);
    // The neutral card of the permission card, the step lists, the idle status
    // box and an unselected option row, and its border.
    QColor cardFill() const { return withAlpha(secondary, 0.07); }
    QColor cardHoverFill() const { return withAlpha(secondary, 0.12); }
    QColor cardStroke() const { return withAlpha(separator, 0.5); }

    static QColor withAlpha(QColor color, double opacity);
};

// Rows of numbered steps: 14 pt beside and 11 pt above and below their
// content, 12 pt after the 26-pt badge; dividers start under the text column.
inline constexpr int kStepRowHorizontalPadding = 14;
inline constexpr int kStepRowVerticalPadding = 11;
inline constexpr int kStepRowSpacing = 12;
inline constexpr int kStepDividerInset = 52;  // 14 + the 26-pt badge + 12
inline constexpr double kStepDividerOpacity = 0.6;

// A label that shows its text verbatim (never as rich text), wrapped, in the
// font and colour role given.
QLabel* makeGuideLabel(const QString& text, const QFont& font, bool secondary, QWidget* parent = nullptr);

// Qt strings from the guide's UTF-8 texts.
inline QString qs(const std::string& text) { return QString::fromStdString(text); }
// The English text of a localisation key.
QString guideText(const char* key);

}  // namespace vt
