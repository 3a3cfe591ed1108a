#include "guide/views/guide_style.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "app/localizer.h"
#include "guide/toolkit/animated.h"

namespace vt {

GuideColorScheme guideColorScheme(const QPalette& palette) {
    return palette.color(QPalette::Window).lightnessF() < 0.5 ? GuideColorScheme::dark : GuideColorScheme::light;
}

QColor GuideColors::withAlpha(QColor color, double opacity) {
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

GuideColors GuideColors::from(const QPalette& palette) {
    GuideColors c;
    c.primary = palette.color(QPalette::WindowText);
    c.secondary = palette.color(QPalette::PlaceholderText);
    if (c.secondary.alphaF() < 0.5 || c.secondary == c.primary) c.secondary = withAlpha(c.primary, 0.55);
    c.accent = palette.color(QPalette::Highlight);
    // The separator of both schemes: the text colour, faint.
    c.separator = withAlpha(c.primary, 0.22);
    c.windowBackground = palette.color(QPalette::Window);
    if (guideColorScheme(palette) == GuideColorScheme::dark) {
        c.green = QColor(48, 209, 88);
        c.orange = QColor(255, 159, 10);
    }
    return c;
}

QColor mixColors(const QColor& a, const QColor& b, double t) {
    using Traits = AnimatableTraits<QColor>;
    auto va = Traits::toVector(a);
    const auto vb = Traits::toVector(b);
    for (std::size_t i = 0; i < va.size(); ++i) va[i] += (vb[i] - va[i]) * t;
    return Traits::fromVector(va);
}

QFont guideFont(double points, QFont::Weight weight) {
    QFont font;
    font.setPixelSize(static_cast<int>(points + 0.5));
    font.setWeight(weight);
    return font;
}

void paintGuideCard(QPainter& painter, const QRectF& rect, const QColor& fill, const QColor& stroke, double radius) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(rect, radius, radius);
    // Inside the edge: the 1-pt line lies half a point in from the rectangle.
    const QRectF inner = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(stroke, 1));
    painter.drawRoundedRect(inner, radius - 0.5, radius - 0.5);
    painter.restore();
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
