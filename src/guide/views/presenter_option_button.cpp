/*
 * Draws and runs one selectable row as a single button. A layout holds the two labels and two
 * empty spacers that reserve room, while paintEvent draws the box, focus ring, chip and round mark
 * itself. Two animated amounts, hover and selection, feed the colours and the mark; a change sets
 * a new target, wakes the frame driver and asks for a repaint. The painting offsets repeat the
 * layout's margins, so the two have to change together.
 */
#include "guide/views/presenter_option_button.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/localizer.h"
#include "guide/toolkit/guide_frame_driver.h"
#include "guide/views/guide_symbols.h"

namespace vt {

namespace {

constexpr int kChipSide = 36;
constexpr int kMarkSide = 18;

// Leaves room for painting what the row draws itself: chip and mark.
class Spacer : public QWidget {
public:
    Spacer(int w, int h) {
        setFixedSize(w, h);
        // Lets the pointer through to the button beneath, so the reserved areas stay clickable;
        // the labels get the same attribute.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
};

}  // namespace

PresenterOptionButton::PresenterOptionButton(const GuideViewContext& context, PresenterAppType type,
                                             const char* titleKey, const char* descriptionKey, bool isSelected,
                                             QWidget* parent)
    : QAbstractButton(parent),
      type_(type),
      hover_(*context.clock, 0),
      selected_(*context.clock, amountFor(isSelected)) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    // The button's own text is not painted by paintEvent; it is the one source for the accessible
    // name and the title label.
    setText(qs(localized(titleKey)));
    setAccessibleName(text());
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 11, 14, 11);
    row->setSpacing(12);
    row->addWidget(new Spacer(kChipSide, kChipSide), 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* title = makeGuideLabel(text(), guideFont(15, QFont::DemiBold), false);
    auto* description = makeGuideLabel(qs(localized(descriptionKey)), guideFont(12), true);
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    description->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(title);
    column->addWidget(description);
    row->addLayout(column, 1);
    row->addSpacing(10);  // at least 10 pt between the texts and the mark
    row->addWidget(new Spacer(kMarkSide, kMarkSide), 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // One driver serves both animations, so the predicate has to name them both; an amount left
    // out would not keep frames coming by itself.
    driver_ =
        new GuideFrameDriver(this, *context.clock, [this] { return hover_.isAnimating() || selected_.isAnimating(); });
}

QSize PresenterOptionButton::sizeHint() const { return layout()->sizeHint(); }
QSize PresenterOptionButton::minimumSizeHint() const { return layout()->minimumSize(); }
int PresenterOptionButton::heightForWidth(int width) const { return layout()->heightForWidth(width); }

void PresenterOptionButton::setSelected(bool selected) {
    // isSelected() reads the target and so changes here at once, while the colours and the mark
    // catch up over the following frames.
    selected_.follow(amountFor(selected));
    driver_->wake();
    update();
}

void PresenterOptionButton::setHovered(bool hovered) {
    // A repeated enter or leave must not start the fade again.
    if (hovered == hovered_) return;
    hovered_ = hovered;
    // The flag itself changes at once; only the fill fades.
    hover_.animate(amountFor(hovered), Curve::easeOut(kHoverFade));
    driver_->wake();
    update();
}

void PresenterOptionButton::enterEvent(QEnterEvent* event) {
    setHovered(true);
    QAbstractButton::enterEvent(event);
}

void PresenterOptionButton::leaveEvent(QEvent* event) {
    setHovered(false);
    QAbstractButton::leaveEvent(event);
}

bool PresenterOptionButton::hitButton(const QPoint& pos) const {
    // The whole rounded box takes clicks, the empty stretch included.
    QPainterPath box;
    // Points in the corners outside the curve do not count as hits, although they lie within the
    // widget's rectangle.
    box.addRoundedRect(QRectF(rect()), GuideStepRowMetrics::kCardRadius, GuideStepRowMetrics::kCardRadius);
    return box.contains(QPointF(pos));
}

QColor PresenterOptionButton::boxFill() const {
    const GuideColors c = GuideColors::from(palette());
    // Hover is mixed first and selection over it, so the hover tint loses weight as the selection
    // grows. The clamps keep the mix within its two colours should a curve overshoot.
    const QColor unselected = mixColors(c.cardFill(), c.cardHoverFill(), std::clamp(hover_.value(), 0.0, 1.0));
    return mixColors(unselected, GuideColors::withAlpha(c.accent, 0.12), std::clamp(selected_.value(), 0.0, 1.0));
}

QColor PresenterOptionButton::boxBorder() const {
    const GuideColors c = GuideColors::from(palette());
    return mixColors(c.cardStroke(), GuideColors::withAlpha(c.accent, 0.55), std::clamp(selected_.value(), 0.0, 1.0));
}

void PresenterOptionButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintGuideCard(p, QRectF(rect()), boxFill(), boxBorder());
    if (hasFocus()) {
        QColor ring = GuideColors::from(palette()).accent;
        ring.setAlphaF(0.7f);
        p.setPen(QPen(ring, 2));
        p.setBrush(Qt::NoBrush);
        // The pen is 2 wide and centred on its path, so an inset of 1 keeps the ring inside the
        // widget; the radius shrinks by the same 1 to stay parallel to the box.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), GuideStepRowMetrics::kCardRadius - 1,
                          GuideStepRowMetrics::kCardRadius - 1);
    }
    const double cy = height() / 2.0;
    paintPresenterChip(p, QPointF(14, cy - kChipSide / 2.0), presenterChipSnapshot(type_, kChipSide));
    const GuideColors c = GuideColors::from(palette());
    const double selected = std::clamp(selected_.value(), 0.0, 1.0);
    // Matches the trailing spacer: in a row 300 wide the mark starts at 300 - 14 - 18 = 268. The
    // chip sits likewise at the left margin of 14.
    const QRectF mark(width() - 14 - kMarkSide, cy - kMarkSide / 2.0, kMarkSide, kMarkSide);
    // The two symbols cross-fade: at 0.25 the circle has opacity 0.75 and the checkmark 0.25. At
    // either end just one is drawn.
    if (selected < 1) {
        p.setOpacity(1 - selected);
        paintGuideSymbol(p, mark, GuideSymbol::circle, GuideColors::withAlpha(c.secondary, 0.5));
    }
    if (selected > 0) {
        p.setOpacity(selected);
        paintGuideSymbol(p, mark, GuideSymbol::checkmarkCircleFill, c.accent);
    }
}

}  // namespace vt
