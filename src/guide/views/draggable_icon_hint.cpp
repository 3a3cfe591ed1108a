/*
 * Paints the application icon bobbing beside a hint label and lets the user drag the application's
 * bundle out of it. The icon's place is computed afresh from the wall clock by iconRect(), and
 * painting and hit testing both go through it, so a press counts where the icon floats at that
 * moment. A press on the icon arms pressedOnIcon_, and a later move past the drag distance starts
 * the drag with dragPayload().
 */
#include "guide/views/draggable_icon_hint.h"

#include <QApplication>
#include <QDrag>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

#include "app/localizer.h"
#include "app/views/symbol_icon.h"
#include "guide/toolkit/guide_frame_driver.h"
#include "guide/views/guide_symbols.h"
#include "guide/views/guide_view_tables.h"

namespace vt {

namespace {

// Room around the icon for its bob (5 pt each way) and its soft shadow.
constexpr int kIconMargin = 16;

}  // namespace

DraggableIconHint::DraggableIconHint(const GuideViewContext& context, std::function<double()> wallSeconds,
                                     QWidget* parent)
    : QWidget(parent), reduceMotion_(context.reduceMotion), wallSeconds_(std::move(wallSeconds)) {
    const qreal ratio = 2.0;
    icon_ = applicationIcon().pixmap(QSize(kIconSide, kIconSide), ratio);
    auto* layout = new QHBoxLayout(this);
    // The layout holds only the arrow and the text. The icon is painted by hand, so its space is
    // kept free as the left margin: 16 + 92 + 16 = 124.
    layout->setContentsMargins(kIconMargin + kIconSide + 16, 0, 0, 0);
    layout->setSpacing(8);
    auto* arrow = new GuideSymbolWidget(GuideSymbol::arrowLeft, 15, this);
    layout->addWidget(arrow, 0, Qt::AlignVCenter);
    auto* text = makeGuideLabel(qs(localized("drag_symbol")), guideFont(12), true);
    // Wide enough for the hint in two or three lines beside the icon.
    text->setFixedWidth(190);
    layout->addWidget(text, 0, Qt::AlignVCenter);
    label_ = text;
    setMinimumHeight(kIconSide + 2 * kIconMargin);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    driver_ = new GuideFrameDriver(this, *context.clock, [this] { return isAnimating(); });
}

QSize DraggableIconHint::sizeHint() const {
    const QSize content = layout()->sizeHint();
    // The width already contains the margin kept for the icon; the height follows the icon alone,
    // 92 + 2 * 16 = 124.
    return {content.width(), kIconSide + 2 * kIconMargin};
}

bool DraggableIconHint::isAnimating() const { return !reduceMotion_; }

double DraggableIconHint::iconOffset() const { return reduceMotion_ ? 0 : dragHintBobOffset(wallSeconds_()); }

QRectF DraggableIconHint::iconRect() const {
    return {static_cast<qreal>(kIconMargin), (height() - kIconSide) / 2.0 + iconOffset(), static_cast<qreal>(kIconSide),
            static_cast<qreal>(kIconSide)};
}

// Without a candidate the object carries no URL, but it is never null.
std::unique_ptr<QMimeData> DraggableIconHint::dragPayload() {
    auto data = std::make_unique<QMimeData>();
    const auto candidates = currentAppBundleURLCandidates();
    if (!candidates.empty()) data->setUrls({QUrl::fromLocalFile(QString::fromStdString(candidates.front()))});
    return data;
}

void DraggableIconHint::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF icon = iconRect();
    // A soft shadow 5 pt below the icon, moving with it.
    const QRectF shadow = icon.translated(0, 5).adjusted(6, 6, -6, -6);
    // Six nested shapes of alpha 9 add up to about 19% black in the middle and thin out towards
    // the edge. The widest grows by 10 from an inset of 6, so it reaches 4 beyond the icon's sides
    // and 9 below it.
    for (int i = 0; i < 6; ++i) {
        const double grow = i * 2.0;
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 9));
        p.drawRoundedRect(shadow.adjusted(-grow, -grow, grow, grow), 18 + grow, 18 + grow);
    }
    // The source rectangle counts the pixmap's own pixels, not the widget's units, hence the
    // pixmap's full rect and not kIconSide.
    p.drawPixmap(icon, icon_, QRectF(icon_.rect()));
}

void DraggableIconHint::mousePressEvent(QMouseEvent* event) {
    pressedOnIcon_ = event->button() == Qt::LeftButton && iconRect().contains(event->position());
    pressPos_ = event->position().toPoint();
    QWidget::mousePressEvent(event);
}

void DraggableIconHint::mouseMoveEvent(QMouseEvent* event) {
    if (!pressedOnIcon_ || !(event->buttons() & Qt::LeftButton) ||
        (event->position().toPoint() - pressPos_).manhattanLength() < QApplication::startDragDistance())
        return;
    // Cleared before exec(), which returns only when the drag ends, so one press starts at most
    // one drag.
    pressedOnIcon_ = false;
    auto* drag = new QDrag(this);
    // The drag takes ownership of the payload, so the unique_ptr has to let go of it.
    drag->setMimeData(dragPayload().release());
    // The preview is the plain icon, without shadow or offset.
    drag->setPixmap(icon_);
    drag->setHotSpot(QPoint(kIconSide / 2, kIconSide / 2));
    drag->exec(Qt::CopyAction | Qt::LinkAction);
}

}  // namespace vt
