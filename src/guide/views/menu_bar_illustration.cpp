/*
 * Paints a small desktop strip with a menu bar whose application menu opens and closes in a loop,
 * above a hint line made of real child widgets. The coroutine animateMenu() moves open_ between 0,
 * closed, and 1, open, and wakes the frame driver after each new target. paintEvent() derives the
 * icon's highlight and the menu's opacity and size from the open amount. Showing the widget starts
 * the script, hiding cancels it, and a changed reduce-motion setting restarts it while visible.
 */
#include "guide/views/menu_bar_illustration.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include "app/localizer.h"
#include "guide/panel/guide_side_panel.h"
#include "guide/toolkit/guide_frame_driver.h"
#include "guide/views/guide_symbols.h"

namespace vt {

namespace {

constexpr double kStripRadius = 12;
constexpr double kHintGap = 10;

QColor rgb(double r, double g, double b, double a = 1) {
    return QColor::fromRgbF(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b), static_cast<float>(a));
}

QColor withAlpha(QColor c, double a) {
    c.setAlphaF(static_cast<float>(a));
    return c;
}

// A blurred disc: a radial fade from the colour to clear over the blur radius.
void paintGlow(QPainter& p, QPointF centre, double diameter, double blur, const QColor& color) {
    // For a diameter of 190 and a blur of 42 the radius is 95 + 42 = 137; the colour is full up to
    // (95 - 42) / 137, about 0.39 of it, and then fades to clear.
    const double radius = diameter / 2 + blur;
    QRadialGradient g(centre, radius);
    g.setColorAt(0, color);
    // A blur wider than half the diameter would make this stop negative, and a gradient accepts
    // positions from 0 to 1 only.
    g.setColorAt(std::max(0.0, (diameter / 2 - blur) / radius), color);
    g.setColorAt(1, withAlpha(color, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(centre, radius, radius);
}

}  // namespace

// The clock is dereferenced in the initialisers, so the context must carry one.
MenuBarIllustration::MenuBarIllustration(const GuideViewContext& context, Geometry geometry, QWidget* parent)
    : QWidget(parent),
      clock_(context.clock),
      geometry_(geometry),
      reduceMotion_(context.reduceMotion),
      open_(*context.clock, 0),
      script_(*context.clock) {
    auto* layout = new QVBoxLayout(this);
    // The top margin keeps the hint clear of the strip, which is painted directly on this widget
    // and unknown to the layout.
    layout->setContentsMargins(0, static_cast<int>(kStripHeight + kHintGap), 0, 0);
    auto* hint = new QHBoxLayout;
    hint->setContentsMargins(0, 0, 36, 0);
    hint->setSpacing(6);
    hint->addStretch();
    auto* text = makeGuideLabel(qs(localized("onboarding_hint")), guideFont(12), true);
    text->setWordWrap(false);
    hint->addWidget(text);
    hint->addWidget(new GuideSymbolWidget(GuideSymbol::arrowUp, 11, this), 0, Qt::AlignVCenter);
    layout->addLayout(hint);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    driver_ = new GuideFrameDriver(this, *context.clock, [this] { return open_.isAnimating(); });
}

void MenuBarIllustration::setReduceMotion(bool reduceMotion) {
    // An unchanged setting must not restart the loop, as that would snap the menu shut. A hidden
    // widget only stores the new value, and the next show picks it up.
    if (reduceMotion == reduceMotion_) return;
    reduceMotion_ = reduceMotion;
    if (isVisible()) startScript();
}

void MenuBarIllustration::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    startScript();
}

void MenuBarIllustration::hideEvent(QHideEvent* event) {
    script_.cancel();
    QWidget::hideEvent(event);
}

void MenuBarIllustration::startScript() {
    script_.run(reduceMotion_, [this] { return animateMenu(); });
    update();
}

GuideScript MenuBarIllustration::animateMenu() {
    // Every start puts the menu where it begins, without animation: open and
    // still under reduce motion, else closed and looping.
    const bool still = reduceMotion_;
    open_.set(still ? 1 : 0);
    update();
    // The loop has no exit of its own: it ends when the script is cancelled. A new reduce-motion
    // setting takes effect through a fresh script, since this one keeps the value it started with.
    while (!still) {
        co_await sleepFor(kClosedWait);
        // Damping below 1 lets the spring overshoot, so open_ briefly exceeds 1; the painting
        // clamps its alphas for that reason.
        open_.animate(1, Curve::spring(0.35, 0.8));
        driver_->wake();
        co_await sleepFor(kOpenWait);
        open_.animate(0, Curve::easeInOut(kCloseDuration));
        driver_->wake();
    }
}

QRectF MenuBarIllustration::stripRect() const { return {0, 0, static_cast<qreal>(width()), kStripHeight}; }

QRectF MenuBarIllustration::menuRect() const {
    // The menu hangs under the icon: its centre lies iconCenterFromTrailing from the trailing edge.
    const double trailing = geometry_.iconCenterFromTrailing - kMenuWidth / 2;
    // Its height: padding, a line of text, a divider and two bars.
    constexpr double kMenuHeight = 11 + 11 + 7 + 1 + 7 + 6 + 7 + 6 + 11;
    // The left edge works out as width() - iconCenterFromTrailing - kMenuWidth / 2, which centres
    // the menu on the icon. An icon nearer the edge than half the menu's width makes trailing
    // negative, and the strip's clip cuts the overhang.
    return {width() - trailing - kMenuWidth, geometry_.menuBarHeight + 5, kMenuWidth, kMenuHeight};
}

QRectF MenuBarIllustration::iconSlotRect() const {
    // The status area from the trailing edge: 10 padding, the 30-pt clock, 9,
    // the 14-pt Wi-Fi symbol, 9, then the slot.
    const double right = width() - (10 + 30 + 9 + 14 + 9);
    // Leaves 3 above and below the slot. Its right edge lies 72 from the trailing edge, at 328 in
    // a widget 400 wide.
    const double h = geometry_.menuBarHeight - 6;
    return {right - geometry_.iconSlotWidth, (geometry_.menuBarHeight - h) / 2, geometry_.iconSlotWidth, h};
}

void MenuBarIllustration::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = colorSchemeFromPalette(palette()) == GuideColorScheme::Dark;
    const QColor primary = palette().color(QPalette::WindowText);
    const QColor accent = palette().color(QPalette::Highlight);
    const QRectF strip = stripRect();
    const double open = menuOpenAmount();

    QPainterPath clip;
    clip.addRoundedRect(strip, kStripRadius, kStripRadius);
    p.save();
    p.setClipPath(clip);

    // Desktop.
    QLinearGradient desktop(strip.topLeft(), strip.bottomRight());
    desktop.setColorAt(0, dark ? rgb(0.27, 0.11, 0.16) : rgb(1.00, 0.89, 0.81));
    desktop.setColorAt(1, dark ? rgb(0.10, 0.05, 0.13) : rgb(0.98, 0.75, 0.66));
    p.fillRect(strip, desktop);
    const QPointF c = strip.center();
    paintGlow(p, c + QPointF(-90, 46), 190, 42, withAlpha(Qt::white, dark ? 0.06 : 0.30));
    paintGlow(p, c + QPointF(110, 70), 170, 46, withAlpha(GuideIllustrationPalette::warmOrange(), dark ? 0.16 : 0.18));

    // Menu bar.
    const QRectF bar(0, 0, strip.width(), geometry_.menuBarHeight);
    p.fillRect(bar, dark ? rgb(0.16, 0.16, 0.18, 0.55) : rgb(0.98, 0.98, 0.98, 0.55));
    p.fillRect(bar, dark ? rgb(0, 0, 0, 0.16) : rgb(1, 1, 1, 0.30));
    p.setPen(QPen(withAlpha(primary, 0.5 * 0.25), 1));
    // A pen 1 wide, centred half a unit above the bottom, fills exactly the bar's last row.
    p.drawLine(QPointF(0, bar.bottom() - 0.5), QPointF(bar.width(), bar.bottom() - 0.5));
    const double cy = bar.center().y();
    double x = 12;
    paintGuideSymbol(p, QRectF(x, cy - 5, 10, 10), GuideSymbol::logo, withAlpha(primary, 0.75));
    x += 10 + 13;
    p.setPen(Qt::NoPen);
    for (auto [w, a] : {std::pair{26.0, 0.42}, {20.0, 0.26}, {24.0, 0.26}}) {
        p.setBrush(withAlpha(primary, a));
        p.drawRoundedRect(QRectF(x, cy - 3.25, w, 6.5), 3.25, 3.25);
        x += w + 13;
    }
    // Status area, from the trailing edge.
    p.setBrush(withAlpha(primary, 0.30));
    p.drawRoundedRect(QRectF(strip.width() - 10 - 30, cy - 3.25, 30, 6.5), 3.25, 3.25);
    // The symbol is 10 wide and centred in its 14-pt place: the place spans 63 to 49 from the
    // trailing edge, the symbol 61 to 51.
    paintGuideSymbol(p, QRectF(strip.width() - 10 - 30 - 9 - 12, cy - 6, 10, 10), GuideSymbol::wifi,
                     withAlpha(primary, 0.55));
    const QRectF slot = iconSlotRect();
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(primary, 0.14 * std::clamp(open, 0.0, 1.0)));
    p.drawRoundedRect(slot, 5, 5);
    p.setBrush(Qt::NoBrush);
    // The ring fades out as the slot's fill fades in: closed gives 0.85 and 0, half open 0.425 and
    // 0.07, open 0 and 0.14. Unclamped, an overshoot would make the ring's alpha negative.
    p.setPen(QPen(withAlpha(accent, 0.85 * (1 - std::clamp(open, 0.0, 1.0))), 1.5));
    p.drawRoundedRect(slot.adjusted(0.75, 0.75, -0.75, -0.75), 4.25, 4.25);
    QSvgRenderer icon(QStringLiteral(":/icons/menu_bar_icon.svg"));
    icon.render(&p, QRectF(slot.center().x() - 8, slot.center().y() - 8, 16, 16));

    // The application's menu, growing from its top edge.
    if (open > 0.001) {
        const QRectF menu = menuRect();
        const double scale = 0.86 + 0.14 * open;
        p.save();
        p.setOpacity(std::clamp(open, 0.0, 1.0));
        // Moving the origin to the middle of the top edge, scaling and moving back keeps that
        // point fixed, so the menu grows downwards and sideways from 0.86 to full size.
        p.translate(menu.center().x(), menu.top());
        p.scale(scale, scale);
        p.translate(-menu.center().x(), -menu.top());
        // Four stacked rectangles, grown by 12, 9, 6 and 3 and shifted down by 6, imitate a soft
        // shadow. In the light scheme each has alpha 0.036, which adds up to about 0.14 where all
        // four overlap.
        for (int i = 4; i >= 1; --i) {
            const double grow = 3.0 * i;
            p.setPen(Qt::NoPen);
            p.setBrush(withAlpha(Qt::black, (dark ? 0.38 : 0.18) / 5));
            p.drawRoundedRect(menu.translated(0, 6).adjusted(-grow, -grow, grow, grow), 9 + grow, 9 + grow);
        }
        p.setBrush(dark ? rgb(0.19, 0.19, 0.19) : QColor(Qt::white));
        p.drawRoundedRect(menu, 9, 9);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(withAlpha(primary, 0.08), 0.5));
        p.drawRoundedRect(menu.adjusted(0.25, 0.25, -0.25, -0.25), 8.75, 8.75);
        const QRectF content = menu.adjusted(11, 11, -11, -11);
        p.setPen(withAlpha(primary, 0.78));
        p.setFont(guideFont(9, QFont::DemiBold));
        // The product's name, shown as it is.
        p.drawText(QRectF(content.left(), content.top(), content.width(), 11), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Vantorelle Desktop"));
        // These steps must agree with kMenuHeight in menuRect(): 11 padding, 11 text, 7, 1
        // divider, 7, 6 bar, 7, 6 bar and 11 padding make 67.
        double y = content.top() + 11 + 7;
        p.setPen(QPen(withAlpha(primary, 0.6 * 0.25), 1));
        p.drawLine(QPointF(content.left(), y + 0.5), QPointF(content.right(), y + 0.5));
        y += 1 + 7;
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(primary, 0.1));
        p.drawRoundedRect(QRectF(content.left(), y, 72, 6), 3, 3);
        y += 6 + 7;
        p.drawRoundedRect(QRectF(content.left(), y, 58, 6), 3, 3);
        p.restore();
    }
    // Ends the clip to the rounded strip, so the border below is drawn whole and over everything
    // else.
    p.restore();
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(withAlpha(primary, 0.1), 1));
    p.drawRoundedRect(strip.adjusted(0.5, 0.5, -0.5, -0.5), kStripRadius - 0.5, kStripRadius - 0.5);
}

}  // namespace vt
