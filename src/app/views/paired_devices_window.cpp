#include "app/views/paired_devices_window.h"

#include <QEasingCurve>
#include <QEnterEvent>
#include <QFrame>
#include <QGraphicsEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>

#include "app/localizer.h"
#include "app/views/symbol_icon.h"
#include "app/views/view_style.h"

namespace vt {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

QFont fontOf(const QWidget* widget, int size, QFont::Weight weight = QFont::Normal) {
    return scaledFont(widget, size, weight);
}

// The destructive red, lighter on a dark window so it keeps its contrast.
QColor destructiveColor(const QPalette& palette) {
    return palette.color(QPalette::Window).lightnessF() < 0.5 ? QColor(0xFF, 0x6B, 0x6B) : QColor(0xD3, 0x2F, 0x2F);
}

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

// The card's look, from the design: corner radius 12, 14/11 padding, the tile 44 with radius 10.
constexpr int kCardRadius = 12;
constexpr int kTileSide = 44;
constexpr int kTileRadius = 10;
constexpr int kButtonSide = 30;
constexpr int kButtonSymbol = 14;
// Room around the card for its shadow (blur 6, one point down).
constexpr int kShadowMargin = 6;
// A card coming or going: about a quarter second, easing out without overshoot.
constexpr int kTransitionMs = 250;
constexpr int kHoverMs = 200;
constexpr qreal kInsertedScale = 0.95;

QColor mix(const QColor& from, const QColor& to, qreal t) {
    const auto a = from.toRgb();
    const auto b = to.toRgb();
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

// Paints a card, children included, faded and scaled about its centre.
class CardTransitionEffect final : public QGraphicsEffect {
public:
    using QGraphicsEffect::QGraphicsEffect;
    void setState(qreal opacity, qreal scale) {
        opacity_ = opacity;
        scale_ = scale;
        update();
    }

protected:
    void draw(QPainter* painter) override {
        QPoint offset;
        const auto pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::PadToEffectiveBoundingRect);
        const auto centre = sourceBoundingRect(Qt::LogicalCoordinates).center();
        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->setOpacity(painter->opacity() * opacity_);
        painter->translate(centre);
        painter->scale(scale_, scale_);
        painter->translate(-centre);
        painter->drawPixmap(offset, pixmap);
        painter->restore();
    }

private:
    qreal opacity_ = 1;
    qreal scale_ = 1;
};

QVariantAnimation* easedAnimation(int ms, QObject* parent) {
    auto* animation = new QVariantAnimation(parent);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(ms);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    return animation;
}

}  // namespace

std::string deviceCountText(std::size_t count) {
    if (count == 1) return localized("device_count_one");
    return formatChecked(localized("device_count_other"), {std::to_string(count)});
}

std::pair<std::string, std::string> titleAndDescription(const std::string& text) {
    const auto newline = text.find('\n');
    if (newline == std::string::npos) return {text, ""};
    return {text.substr(0, newline), text.substr(newline + 1)};
}

// ---- ElidedLabel ----

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

QSize ElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    // One line (a name's line breaks show as escapes), shortened in the middle so its end stays visible.
    const auto elided = fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
    painter.drawText(contentsRect(), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, elided);
}

// ---- DeviceRow ----

DeviceRow::DeviceRow(const QString& name, std::function<void()> onRename, std::function<void()> onDelete,
                     QWidget* parent)
    : QWidget(parent) {
    setObjectName("device-row");
    setAttribute(Qt::WA_Hover);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14 + kShadowMargin, 11 + kShadowMargin / 2, 14 + kShadowMargin, 11 + kShadowMargin);
    layout->setSpacing(14);

    tile_ = new QLabel(this);
    tile_->setFixedSize(kTileSide, kTileSide);
    tile_->setAlignment(Qt::AlignCenter);
    layout->addWidget(tile_);

    name_ = new ElidedLabel(name, this);
    name_->setObjectName("device-name");
    name_->setFont(fontOf(this, 15, QFont::Medium));
    layout->addWidget(name_, 1);

    auto makeButton = [this](const char* objectName, const std::string& tooltip, std::function<void()> action) {
        auto* button = new QToolButton(this);
        button->setObjectName(objectName);
        button->setAutoRaise(true);
        button->setFixedSize(kButtonSide, kButtonSide);
        button->setIconSize(QSize(kButtonSymbol, kButtonSymbol));
        button->setToolTip(qs(tooltip));
        button->setCursor(Qt::PointingHandCursor);
        QObject::connect(button, &QToolButton::clicked, this, [action = std::move(action)] {
            if (action) action();
        });
        return button;
    };
    rename_ = makeButton("rename-button", localized("rename_button"), std::move(onRename));
    remove_ = makeButton("delete-button", localized("delete_button"), std::move(onDelete));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(4);
    buttons->addWidget(rename_);
    buttons->addWidget(remove_);
    layout->addLayout(buttons);
    updateColors();
}

QString DeviceRow::name() const { return name_->text(); }

void DeviceRow::setName(const QString& name) {
    if (name_->text() != name) name_->setText(name);
}

void DeviceRow::setHovering(bool hovering) {
    if (hoverAnimation_) hoverAnimation_->stop();
    hovering_ = hovering;
    setHoverProgress(hovering ? 1.0 : 0.0);
}

void DeviceRow::setHoverProgress(qreal progress) {
    progress = std::clamp(progress, 0.0, 1.0);
    if (progress == hoverProgress_) return;
    hoverProgress_ = progress;
    updateColors();
    update();
}

void DeviceRow::animateHover(bool hovering) {
    hovering_ = hovering;
    if (!hoverAnimation_) {
        hoverAnimation_ = easedAnimation(kHoverMs, this);
        QObject::connect(hoverAnimation_, &QVariantAnimation::valueChanged, this,
                         [this](const QVariant& value) { setHoverProgress(value.toReal()); });
    }
    // From wherever the blend stands, so a quick leave after an enter turns back smoothly.
    hoverAnimation_->stop();
    hoverAnimation_->setStartValue(hoverProgress_);
    hoverAnimation_->setEndValue(hovering ? 1.0 : 0.0);
    hoverAnimation_->start();
}

void DeviceRow::enterEvent(QEnterEvent*) { animateHover(true); }
void DeviceRow::leaveEvent(QEvent*) { animateHover(false); }

void DeviceRow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) updateColors();
    QWidget::changeEvent(event);
}

void DeviceRow::updateColors() {
    if (!remove_) return;  // a palette change while the card is still being made
    const auto& p = palette();
    const qreal dpr = devicePixelRatioF();
    const auto accent = accentColor(p);
    tile_->setPixmap(symbolPixmap("phone", 22, accent, dpr));
    const auto secondary = secondaryTextColor(p);
    const qreal t = hoverProgress_;
    rename_->setIcon(symbolIcon("pencil", mix(secondary, p.color(QPalette::WindowText), t), kButtonSymbol));
    remove_->setIcon(symbolIcon("trash", mix(secondary, destructiveColor(p), t), kButtonSymbol));
}

void DeviceRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect()).adjusted(kShadowMargin, kShadowMargin / 2.0, -kShadowMargin, -kShadowMargin);

    // A soft shadow, one point down: stronger and wider while the pointer is over the card.
    const qreal t = hoverProgress_;
    const qreal opacity = 0.04 + 0.04 * t;
    const int blur = qRound(2 + 4 * t);
    for (int i = blur; i >= 1; --i) {
        QPainterPath shadow;
        shadow.addRoundedRect(card.adjusted(-i, -i + 1, i, i + 1), kCardRadius + i, kCardRadius + i);
        painter.fillPath(shadow, QColor(0, 0, 0, qRound(255 * opacity / blur)));
    }

    QPainterPath shape;
    shape.addRoundedRect(card, kCardRadius, kCardRadius);
    painter.fillPath(shape, palette().color(QPalette::Base));
    painter.setPen(QPen(withAlpha(palette().color(QPalette::Mid), 0.5), 0.5));
    painter.drawPath(shape);

    // The tile behind the phone symbol.
    const QRectF tile = QRectF(tile_->geometry());
    QPainterPath tilePath;
    tilePath.addRoundedRect(tile, kTileRadius, kTileRadius);
    painter.fillPath(tilePath, withAlpha(accentColor(palette()), 0.18));
}

// ---- PairedDevicesView ----

PairedDevicesView::PairedDevicesView(std::shared_ptr<PairedDevicesViewModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
    setWindowTitle(qs(localized("paired_devices")));
    setFixedWidth(kPairedDevicesWidth);
    setMinimumHeight(kPairedDevicesMinHeight);
    resize(kPairedDevicesWidth, kPairedDevicesIdealHeight);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);

    stack_ = new QStackedLayout(this);

    // The empty state.
    emptyState_ = new QWidget(this);
    emptyState_->setObjectName("empty-state");
    auto* empty = new QVBoxLayout(emptyState_);
    empty->setSpacing(18);
    empty->addStretch(1);
    emptyIcon_ = new QLabel(emptyState_);
    emptyIcon_->setFixedSize(104, 104);
    emptyIcon_->setAlignment(Qt::AlignCenter);
    empty->addWidget(emptyIcon_, 0, Qt::AlignHCenter);
    const auto [title, description] = titleAndDescription(localized("no_allowed_devices"));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(8);
    texts->setContentsMargins(40, 0, 40, 0);
    emptyTitle_ = plainLabel(qs(title), emptyState_);
    emptyTitle_->setObjectName("empty-title");
    emptyTitle_->setFont(fontOf(this, 20, QFont::DemiBold));
    emptyTitle_->setAlignment(Qt::AlignHCenter);
    emptyTitle_->setWordWrap(true);
    texts->addWidget(emptyTitle_);
    emptyDescription_ = plainLabel(qs(description), emptyState_);
    emptyDescription_->setObjectName("empty-description");
    emptyDescription_->setFont(fontOf(this, 14));
    emptyDescription_->setAlignment(Qt::AlignHCenter);
    emptyDescription_->setWordWrap(true);
    texts->addWidget(emptyDescription_);
    empty->addLayout(texts);
    empty->addStretch(1);
    stack_->addWidget(emptyState_);

    // The list.
    list_ = new QWidget(this);
    list_->setObjectName("device-list");
    auto* listLayout = new QVBoxLayout(list_);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);
    explanation_ = plainLabel(qs(localized("paired_devices_explanation")), list_);
    explanation_->setObjectName("explanation");
    explanation_->setFont(fontOf(this, 13));
    explanation_->setWordWrap(true);
    auto* explanationBox = new QVBoxLayout;
    explanationBox->setContentsMargins(22, 18, 22, 14);
    explanationBox->addWidget(explanation_);
    listLayout->addLayout(explanationBox);

    auto* scroll = new QScrollArea(list_);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* cardsHost = new QWidget(scroll);
    cardsHost->setBackgroundRole(QPalette::Window);
    cards_ = new QVBoxLayout(cardsHost);
    // 22 at the sides and 18 below, less the room each card keeps for its shadow.
    cards_->setContentsMargins(22 - kShadowMargin, 0, 22 - kShadowMargin, 18 - kShadowMargin);
    cards_->setSpacing(10 - kShadowMargin * 3 / 2);
    scroll->setWidget(cardsHost);
    scroll->viewport()->setBackgroundRole(QPalette::Window);
    listLayout->addWidget(scroll, 1);

    listLayout->addWidget(divider(list_));
    auto* footer = new QWidget(list_);
    footer->setObjectName("footer");
    footer->setAutoFillBackground(true);
    footer->setBackgroundRole(QPalette::AlternateBase);
    auto* footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(22, 12, 22, 12);
    count_ = plainLabel({}, footer);
    count_->setObjectName("device-count");
    count_->setFont(fontOf(this, 12));
    footerLayout->addWidget(count_);
    footerLayout->addStretch(1);
    deleteAll_ = new QPushButton(qs(localized("delete_all")), footer);
    deleteAll_->setObjectName("delete-all");
    QObject::connect(deleteAll_, &QPushButton::clicked, this, [this] { model_->showDeleteAllAlert(); });
    footerLayout->addWidget(deleteAll_);
    listLayout->addWidget(footer);
    stack_->addWidget(list_);

    token_ = model_->changed.connect([this] { rebuild(isVisible()); });
    restyle();
    rebuild(false);
}

PairedDevicesView::~PairedDevicesView() {
    model_->changed.disconnect(token_);
    finishTransitions();
}

void PairedDevicesView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) restyle();
    QWidget::changeEvent(event);
}

void PairedDevicesView::restyle() {
    if (!deleteAll_) return;  // a palette change while the view is still being made
    const auto& p = palette();
    const auto accent = accentColor(p);
    // The illustration: the crossed-out phone on a faint disc of the accent colour.
    const qreal dpr = devicePixelRatioF();
    QPixmap disc(QSize(104, 104) * dpr);
    disc.setDevicePixelRatio(dpr);
    disc.fill(Qt::transparent);
    {
        QPainter painter(&disc);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(accent, 0.12));
        painter.drawEllipse(QRectF(0, 0, 104, 104));
        painter.drawPixmap(QPointF(29, 29), symbolPixmap("phone_slash", 46, accent, dpr));
    }
    emptyIcon_->setPixmap(disc);
    setTextColor(emptyDescription_, secondaryTextColor(p));
    setTextColor(explanation_, secondaryTextColor(p));
    setTextColor(count_, secondaryTextColor(p));
    // Destructive: a red bin beside the label, which keeps the button's own text colour for contrast.
    deleteAll_->setIcon(symbolIcon("trash", destructiveColor(p), 14));
}

DeviceRow* PairedDevicesView::makeRow(const Device& device) {
    // The actions find the record again by its id, so they act on its latest state after a rename.
    auto current = [weak = std::weak_ptr(model_), id = device.objectId](auto act) {
        return [weak, id, act] {
            auto model = weak.lock();
            if (!model) return;
            const auto& devices = model->pairedDevices();
            const auto it =
                std::find_if(devices.begin(), devices.end(), [id](const Device& each) { return each.objectId == id; });
            if (it != devices.end()) act(*model, *it);
        };
    };
    return new DeviceRow(qs(PairedDevicesViewModel::displayName(device)),
                         current([](PairedDevicesViewModel& model, const Device& it) { model.showRenameAlert(it); }),
                         current([](PairedDevicesViewModel& model, const Device& it) { model.showDeleteAlert(it); }));
}

void PairedDevicesView::rebuild(bool animate) {
    // A change in the middle of a transition first lets the earlier one land, so no card is left half-faded.
    finishTransitions();
    const auto& devices = model_->pairedDevices();
    std::map<std::int64_t, DeviceRow*> rows;
    std::vector<DeviceRow*> ordered;
    std::vector<DeviceRow*> entering;
    for (const auto& device : devices) {
        if (rows.count(device.objectId)) continue;  // one card per record
        const auto name = qs(PairedDevicesViewModel::displayName(device));
        auto found = rows_.find(device.objectId);
        DeviceRow* row = nullptr;
        if (found != rows_.end()) {
            row = found->second;
            rows_.erase(found);
            row->setName(name);
        } else {
            row = makeRow(device);
            entering.push_back(row);
        }
        rows.emplace(device.objectId, row);
        ordered.push_back(row);
    }
    // Whatever is left belongs to deleted records.
    std::vector<DeviceRow*> leaving;
    for (auto& [id, row] : rows_) leaving.push_back(row);
    rows_ = std::move(rows);

    while (auto* item = cards_->takeAt(0)) delete item;  // the cards themselves stay
    for (auto* row : ordered) cards_->addWidget(row);
    cards_->addStretch(1);

    for (auto* row : leaving) {
        if (animate) {
            animateOut(row);
        } else {
            row->hide();
            row->deleteLater();
        }
    }
    if (animate)
        for (auto* row : entering) animateIn(row);
    count_->setText(qs(deviceCountText(devices.size())));
    stack_->setCurrentWidget(devices.empty() ? emptyState_ : list_);
}

void PairedDevicesView::animateIn(DeviceRow* row) {
    auto* effect = new CardTransitionEffect(row);
    effect->setState(0, kInsertedScale);
    row->setGraphicsEffect(effect);
    auto* animation = easedAnimation(kTransitionMs, this);
    QPointer<DeviceRow> card(row);
    QObject::connect(animation, &QVariantAnimation::valueChanged, effect, [effect](const QVariant& value) {
        const qreal t = value.toReal();
        effect->setState(t, kInsertedScale + (1 - kInsertedScale) * t);
    });
    auto finish = [card] {
        if (card) card->setGraphicsEffect(nullptr);  // deletes the effect: the card paints plainly again
    };
    QObject::connect(animation, &QVariantAnimation::finished, this, finish);
    transitions_.push_back({animation, finish});
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void PairedDevicesView::animateOut(DeviceRow* row) {
    // No longer one of the cards: it keeps its place outside the layout while it leaves.
    row->setObjectName("device-row-leaving");
    row->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->raise();
    auto* effect = new CardTransitionEffect(row);
    row->setGraphicsEffect(effect);
    const QPoint from = row->pos();
    const int distance = row->width();
    auto* animation = easedAnimation(kTransitionMs, this);
    QPointer<DeviceRow> card(row);
    QObject::connect(animation, &QVariantAnimation::valueChanged, row,
                     [row, effect, from, distance](const QVariant& value) {
                         const qreal t = value.toReal();
                         row->move(from + QPoint(qRound(distance * t), 0));
                         effect->setState(1 - t, 1);
                     });
    auto finish = [card] {
        if (!card) return;
        card->hide();
        card->deleteLater();
    };
    QObject::connect(animation, &QVariantAnimation::finished, this, finish);
    transitions_.push_back({animation, finish});
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void PairedDevicesView::finishTransitions() {
    auto running = std::move(transitions_);
    transitions_.clear();
    for (auto& transition : running) {
        // Stopped short of its end an animation does not report finished, so the end state is set here.
        if (transition.animation) transition.animation->stop();
        transition.finish();
    }
}

}  // namespace vt
