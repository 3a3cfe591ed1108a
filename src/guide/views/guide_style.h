#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QRectF>
#include <string>

class QPainter;
class QLabel;

namespace vt {

// The guide draws one look per colour scheme; anything that is not dark is light.
enum class GuideColorScheme { light, dark };

// Dark when the window colour is darker than mid-grey, as desktop themes have no
// separate flag we could rely on.
GuideColorScheme guideColorScheme(const QPalette& palette);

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

// `a` blended towards `b` by `t` (0 … 1), in premultiplied components.
QColor mixColors(const QColor& a, const QColor& b, double t);

// A system font of `points` at `weight`; the guide treats one point as one
// logical pixel.
QFont guideFont(double points, QFont::Weight weight = QFont::Normal);

// Every card of the guide: a 10-pt rounded rectangle, filled, with a 1-pt
// border inside its edge.
inline constexpr double kGuideCardRadius = 10;
void paintGuideCard(QPainter& painter, const QRectF& rect, const QColor& fill, const QColor& stroke,
                    double radius = kGuideCardRadius);

// Rows of numbered steps: 14 pt beside and 11 pt above and below their
// content, 12 pt after the 26-pt badge; dividers start under the text column.
inline constexpr int kStepRowHorizontalPadding = 14;
inline constexpr int kStepRowVerticalPadding = 11;
inline constexpr int kStepRowSpacing = 12;
inline constexpr int kStepBadgeSide = 26;
inline constexpr int kStepDividerInset = kStepRowHorizontalPadding + kStepBadgeSide + kStepRowSpacing;  // 52
inline constexpr double kStepDividerOpacity = 0.6;

// A label that shows its text verbatim (never as rich text), wrapped, in the
// font and colour role given.
QLabel* makeGuideLabel(const QString& text, const QFont& font, bool secondary, QWidget* parent = nullptr);

// Qt strings from the guide's UTF-8 texts.
inline QString qs(const std::string& text) { return QString::fromStdString(text); }
// The English text of a localisation key.
QString guideText(const char* key);

}  // namespace vt
