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

// --- GuideHeader

GuideHeader::GuideHeader(const QString& title, const QString& description, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(makeGuideLabel(title, guideFont(30, QFont::Bold), false));
    description_ = makeGuideLabel(description, guideFont(16), true);
    layout->addWidget(description_);
}

void GuideHeader::setDescription(const QString& description) { description_->setText(description); }

// --- StepBadge

StepBadge::StepBadge(GuideClock& clock, int number, bool isComplete, QWidget* parent)
    : QWidget(parent), number_(number), complete_(clock, amountFor(isComplete)) {
    setFixedSize(kStepBadgeSide, kStepBadgeSide);
    driver_ = new GuideFrameDriver(this, clock, [this] { return complete_.isAnimating(); });
}

void StepBadge::setComplete(bool complete) {
    // Its own spring, whatever animation the change carries.
    complete_.animate(amountFor(complete), Curve::spring(0.25, 1.0));
    driver_->wake();
    update();
}

void StepBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const GuideColors colors = GuideColors::from(palette());
    const double amount = std::clamp(complete_.value(), 0.0, 1.0);
    p.setPen(Qt::NoPen);
    p.setBrush(mixColors(GuideColors::withAlpha(colors.secondary, 0.16), colors.green, amount));
    p.drawEllipse(QRectF(rect()));
    if (amount < 1) {
        p.setOpacity(1 - amount);
        p.setPen(colors.primary);
        p.setFont(guideFont(13, QFont::DemiBold));
        p.drawText(rect(), Qt::AlignCenter, QString::number(number_));
    }
    if (amount > 0) {
        p.setOpacity(amount);
        paintGuideSymbol(p, QRectF(7.5, 7.5, 11, 11), GuideSymbol::checkmark, Qt::white);
    }
}

// --- SetupStatusView

namespace {

// The status icon: a symbol, or the small spinning indicator while running.
class StatusIcon : public QWidget {
  public:
    StatusIcon(GuideClock& clock, QWidget* parent) : QWidget(parent), clock_(&clock) { setFixedSize(26, 26); }
    void setStatus(GuideSetupStatus status) {
        status_ = status;
        update();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const GuideColors c = GuideColors::from(palette());
        auto symbol = [&](GuideSymbol s, double side, const QColor& color) {
            paintGuideSymbol(p, QRectF((26 - side) / 2, (26 - side) / 2, side, side), s, color);
        };
        switch (status_) {
            case GuideSetupStatus::idle: symbol(GuideSymbol::handTap, 18, c.secondary); break;
            case GuideSetupStatus::succeeded: symbol(GuideSymbol::checkmarkCircleFill, 20, c.green); break;
            case GuideSetupStatus::failed: symbol(GuideSymbol::exclamationTriangleFill, 18, c.orange); break;
            case GuideSetupStatus::skipped: symbol(GuideSymbol::forwardCircleFill, 20, c.secondary); break;
            case GuideSetupStatus::running: {
                // One turn a second.
                const double turns = toSeconds(clock_->now());
                const int start = static_cast<int>(-(turns - std::floor(turns)) * 360 * 16);
                p.setPen(QPen(GuideColors::withAlpha(c.secondary, 0.3), 2));
                p.drawEllipse(QRectF(6, 6, 14, 14));
                QPen pen(c.secondary, 2);
                pen.setCapStyle(Qt::RoundCap);
                p.setPen(pen);
                p.drawArc(QRectF(6, 6, 14, 14), start, 100 * 16);
                break;
            }
        }
    }

  private:
    GuideClock* clock_;
    GuideSetupStatus status_ = GuideSetupStatus::idle;
};

}  // namespace

SetupStatusView::SetupStatusView(GuideClock& clock, SetupStatusTexts texts, QWidget* parent)
    : QWidget(parent), texts_(texts), clock_(&clock), fill_(clock, QColor()), stroke_(clock, QColor()) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(15, 15, 15, 15);
    row->setSpacing(13);
    icon_ = new StatusIcon(clock, this);
    row->addWidget(icon_, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    title_ = makeGuideLabel({}, guideFont(15, QFont::DemiBold), false);
    detail_ = makeGuideLabel({}, guideFont(12), true);
    column->addWidget(title_);
    column->addWidget(detail_);
    row->addLayout(column, 1);
    driver_ = new GuideFrameDriver(this, clock, [this] {
        return status_ == GuideSetupStatus::running || fill_.isAnimating() || stroke_.isAnimating();
    });
    withoutAnimation([&] { restyle(); });
}

void SetupStatusView::setStatus(GuideSetupStatus status, const std::optional<std::string>& errorMessage) {
    status_ = status;
    errorMessage_ = errorMessage;
    restyle();
    driver_->wake();
}

void SetupStatusView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) withoutAnimation([&] { restyle(); });
    QWidget::changeEvent(event);
}

void SetupStatusView::restyle() {
    const GuideColors c = GuideColors::from(palette());
    QColor fill = c.cardFill(), stroke = c.cardStroke();
    QString title, detail;
    switch (status_) {
        case GuideSetupStatus::idle:
            title = guideText(texts_.idleTitle);
            if (texts_.idleDetail) detail = guideText(texts_.idleDetail);
            break;
        case GuideSetupStatus::running:
            title = guideText(texts_.runningTitle);
            if (texts_.runningDetail) detail = guideText(texts_.runningDetail);
            fill = GuideColors::withAlpha(c.accent, 0.1);
            stroke = GuideColors::withAlpha(c.accent, 0.4);
            break;
        case GuideSetupStatus::succeeded:
            title = guideText(texts_.successTitle);
            fill = GuideColors::withAlpha(c.green, 0.1);
            stroke = GuideColors::withAlpha(c.green, 0.4);
            break;
        case GuideSetupStatus::failed:
            title = guideText("guide_setup_failed");
            // The model's text, never looked up again.
            if (errorMessage_) detail = qs(*errorMessage_);
            fill = GuideColors::withAlpha(c.orange, 0.1);
            stroke = GuideColors::withAlpha(c.orange, 0.45);
            break;
        case GuideSetupStatus::skipped: title = guideText("guide_setup_skipped"); break;
    }
    title_->setText(title);
    detail_->setText(detail);
    detail_->setVisible(!detail.isEmpty());
    static_cast<StatusIcon*>(icon_)->setStatus(status_);
    fill_.follow(fill);
    stroke_.follow(stroke);
    update();
}

QString SetupStatusView::titleText() const { return title_->text(); }
QString SetupStatusView::detailText() const { return detail_->isHidden() ? QString() : detail_->text(); }

void SetupStatusView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintGuideCard(p, QRectF(rect()), fill_.value(), stroke_.value());
}

// --- Chip

void paintPresenterAppIconChip(QPainter& painter, const QRectF& box, PresenterAppType app) {
    struct Look {
        const char* glyph;
        QColor top, bottom;
    };
    const Look look = [&]() -> Look {
        switch (app) {
            case PresenterAppType::keynote:
                return {"K", QColor::fromRgbF(0.36f, 0.66f, 1.0f), QColor::fromRgbF(0.10f, 0.46f, 0.95f)};
            case PresenterAppType::googleSlides:
                return {"G", QColor::fromRgbF(1.0f, 0.80f, 0.28f), QColor::fromRgbF(0.94f, 0.62f, 0.08f)};
            case PresenterAppType::powerPoint:
            default:
                return {"P", QColor::fromRgbF(0.95f, 0.44f, 0.22f), QColor::fromRgbF(0.80f, 0.23f, 0.12f)};
        }
    }();
    const double s = box.width();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // A soft shadow in the bottom colour, offset down by 5 % of the side.
    QColor shadow = look.bottom;
    for (int i = 3; i >= 1; --i) {
        shadow.setAlphaF(0.3f / 3);
        const double grow = s * 0.1 * i / 3;
        painter.setBrush(shadow);
        painter.drawRoundedRect(box.translated(0, s * 0.05).adjusted(-grow, -grow, grow, grow), s * 0.26 + grow,
                                s * 0.26 + grow);
    }
    QLinearGradient gradient(QPointF(box.center().x(), box.top()), QPointF(box.center().x(), box.bottom()));
    gradient.setColorAt(0, look.top);
    gradient.setColorAt(1, look.bottom);
    painter.setBrush(gradient);
    painter.drawRoundedRect(box, s * 0.26, s * 0.26);
    painter.setPen(Qt::white);
    painter.setFont(guideFont(s * 0.5, QFont::Bold));
    painter.drawText(box, Qt::AlignCenter, QString::fromLatin1(look.glyph));
    painter.restore();
}

// --- Step card

GuideStepCard::GuideStepCard(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void GuideStepCard::addRow(QWidget* row) {
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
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

QWidget* makeStepRow(QWidget* badge, QWidget* texts, QWidget* trailing, int minimumGap) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(kStepRowHorizontalPadding, kStepRowVerticalPadding, kStepRowHorizontalPadding,
                               kStepRowVerticalPadding);
    layout->setSpacing(kStepRowSpacing);
    layout->addWidget(badge, 0, Qt::AlignVCenter);
    layout->addWidget(texts, 1, Qt::AlignVCenter);
    if (trailing) {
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
        button->setStyleSheet(
            QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 6px;"
                           " padding: 6px 18px; }"
                           "QPushButton:hover { background: %2; }"
                           "QPushButton:pressed { background: %3; }"
                           "QPushButton:disabled { background: %4; color: rgba(255,255,255,150); }")
                .arg(accent.name(), accent.lighter(110).name(), accent.darker(115).name(),
                     GuideColors::withAlpha(accent, 0.45).name(QColor::HexArgb)));
    } else {
        button->setMinimumWidth(std::max(80, button->fontMetrics().horizontalAdvance(text) + 36));
    }
    return button;
}

}  // namespace vt
