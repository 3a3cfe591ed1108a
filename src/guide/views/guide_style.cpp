/*
 * Maps a Qt palette onto the guide's colours and builds its text labels and localised strings.
 * from() reads the palette roles, and the fainter tones are made from them through withAlpha().
 */
#include "guide/views/guide_style.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "app/localizer.h"

namespace vt {

QColor GuideColors::withAlpha(QColor color, double opacity) {
    // Scales the alpha the colour already has: 0.5 scaled by 0.5 gives 0.25.
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

GuideColors GuideColors::from(const QPalette& palette) {
    GuideColors c;
    c.primary = palette.color(QPalette::WindowText);
    c.secondary = palette.color(QPalette::PlaceholderText);
    // A placeholder colour that is too faint, say alpha 0.3, or equal to the text colour gives way
    // to the text colour at 0.55.
    if (c.secondary.alphaF() < 0.5 || c.secondary == c.primary) c.secondary = withAlpha(c.primary, 0.55);
    c.accent = palette.color(QPalette::Highlight);
    // The separator of both schemes: the text colour, faint.
    c.separator = withAlpha(c.primary, 0.22);
    c.windowBackground = palette.color(QPalette::Window);
    // The light scheme keeps the member defaults for green and orange.
    if (colorSchemeFromPalette(palette) == GuideColorScheme::Dark) {
        c.green = QColor(48, 209, 88);
        c.orange = QColor(255, 159, 10);
    }
    return c;
}

QLabel* makeGuideLabel(const QString& text, const QFont& font, bool secondary, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(font);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (secondary) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, GuideColors::from(p).secondary);
        label->setPalette(p);
    }
    return label;
}

QString guideText(const char* key) { return qs(localized(key)); }

}  // namespace vt
