/*
 * Builds the blocks that the guide's pages share: a card that stacks rows, the rows themselves,
 * and the page buttons. The card puts a thin empty widget between two rows and later reads the
 * positions of these widgets back to draw its divider lines, so the lines follow the layout
 * however tall the rows become.
 */
#include "guide/views/guide_blocks.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

#include "app/localizer.h"
#include "guide/toolkit/guide_frame_driver.h"
#include "guide/views/guide_symbols.h"

namespace vt {

// --- Step card

GuideStepCard::GuideStepCard(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // No spacing, so that the gap widgets alone separate the rows.
    layout->setSpacing(0);
}

void GuideStepCard::addRow(QWidget* row) {
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    // The count is zero only for the first row, so three rows get two gaps and no line borders the
    // card's top or bottom.
    if (layout->count() > 0) {
        // The divider is one pixel high and belongs to no row.
        auto* gap = new QWidget(this);
        gap->setFixedHeight(1);
        layout->addWidget(gap);
        gaps_.push_back(gap);
    }
    layout->addWidget(row);
}

std::vector<QLineF> GuideStepCard::dividers() const {
    std::vector<QLineF> out;
    for (auto* gap : gaps_) {
        // The half pixel puts the line in the middle of the gap: a pen of width 1 then covers just
        // that pixel row. The result is meaningful once the layout has placed the gaps.
        const double y = gap->y() + 0.5;
        out.emplace_back(kStepDividerInset, y, width(), y);
    }
    return out;
}

void GuideStepCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const GuideColors c = GuideColors::from(palette());
    paintGuideCard(p, QRectF(rect()), c.cardFill(), c.cardStroke());
    p.setPen(QPen(GuideColors::withAlpha(c.separator, kStepDividerOpacity), 1));
    for (const auto& line : dividers()) p.drawLine(line);
}

// The row is created without a parent; adding it to a card's layout gives it one. `trailing` may
// be null, and the text column then takes the rest of the width.
QWidget* makeStepRow(QWidget* badge, QWidget* texts, QWidget* trailing, int minimumGap) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(kStepRowHorizontalPadding, kStepRowVerticalPadding, kStepRowHorizontalPadding,
                               kStepRowVerticalPadding);
    layout->setSpacing(kStepRowSpacing);
    layout->addWidget(badge, 0, Qt::AlignVCenter);
    layout->addWidget(texts, 1, Qt::AlignVCenter);
    if (trailing) {
        // The layout already puts kStepRowSpacing before the trailing widget, so only the
        // remainder is added. A minimumGap below that spacing adds nothing.
        layout->addSpacing(std::max(0, minimumGap - kStepRowSpacing));
        layout->addWidget(trailing, 0, Qt::AlignVCenter);
    }
    return row;
}

QPushButton* makeGuideButton(const QString& text, bool prominent, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setAutoDefault(false);
    button->setMinimumHeight(32);
    button->setFont(guideFont(13, prominent ? QFont::DemiBold : QFont::Normal));
    if (prominent) {
        const QColor accent = button->palette().color(QPalette::Highlight);
        // The disabled background needs HexArgb, since the plain colour name would drop its alpha.
        button->setStyleSheet(
            QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 6px;"
                           " padding: 6px 18px; }"
                           "QPushButton:hover { background: %2; }"
                           "QPushButton:pressed { background: %3; }"
                           "QPushButton:disabled { background: %4; color: rgba(255,255,255,150); }")
                .arg(accent.name(), accent.lighter(110).name(), accent.darker(115).name(),
                     GuideColors::withAlpha(accent, 0.45).name(QColor::HexArgb)));
    } else {
        // A label 100 wide gives 136, a label 20 wide is held at 80. The prominent style gets the
        // same 36 from its padding of 18 on each side.
        button->setMinimumWidth(std::max(80, button->fontMetrics().horizontalAdvance(text) + 36));
    }
    return button;
}

}  // namespace vt
