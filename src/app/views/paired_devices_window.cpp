#include "app/views/paired_devices_window.h"

#include <QEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/localizer.h"
#include "app/views/symbol_icon.h"

namespace vt {

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

QFont fontOf(const QWidget* widget, int pixelSize, QFont::Weight weight = QFont::Normal) {
    QFont font = widget->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(alpha);
    return color;
}

// Secondary text: the palette's placeholder colour, which every style keeps readable but quieter.
QColor secondaryColor(const QPalette& palette) {
    return palette.color(QPalette::PlaceholderText);
}

// The destructive red, lighter on a dark window so it keeps its contrast.
QColor destructiveColor(const QPalette& palette) {
    return palette.color(QPalette::Window).lightnessF() < 0.5 ? QColor(0xFF, 0x6B, 0x6B)
                                                              : QColor(0xD3, 0x2F, 0x2F);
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

void setTextColor(QWidget* widget, const QColor& color) {
    auto palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

// The card's look, from the design: corner radius 12, 14/11 padding, the tile 44 with radius 10.
constexpr int kCardRadius = 12;
constexpr int kTileSide = 44;
constexpr int kTileRadius = 10;
constexpr int kButtonSide = 30;
constexpr int kButtonSymbol = 14;
// Room around the card for its shadow (blur 6, one point down).
constexpr int kShadowMargin = 6;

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

QSize ElidedLabel::minimumSizeHint() const {
    return {0, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    // One line: line breaks in a name must not add lines to the card.
    QString line = text();
    line.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    const auto elided = fontMetrics().elidedText(line, Qt::ElideRight, contentsRect().width());
    painter.drawText(contentsRect(), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, elided);
}

// ---- DeviceRow ----

DeviceRow::DeviceRow(const QString& name, std::function<void()> onRename, std::function<void()> onDelete,
                     QWidget* parent)
    : QWidget(parent) {
    setObjectName("device-row");
    setAttribute(Qt::WA_Hover);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14 + kShadowMargin, 11 + kShadowMargin / 2, 14 + kShadowMargin,
                               11 + kShadowMargin);
    layout->setSpacing(14);

    tile_ = new QLabel(this);
    tile_->setFixedSize(kTileSide, kTileSide);
    tile_->setAlignment(Qt::AlignCenter);
    layout->addWidget(tile_);

    auto* label = new ElidedLabel(name, this);
    label->setObjectName("device-name");
    label->setFont(fontOf(this, 15, QFont::Medium));
    layout->addWidget(label, 1);

    auto makeButton = [this](const char* objectName, const std::string& tooltip,
                             std::function<void()> action) {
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

void DeviceRow::setHovering(bool hovering) {
    if (hovering_ == hovering) return;
    hovering_ = hovering;
    updateColors();
    update();
}

void DeviceRow::enterEvent(QEnterEvent*) {
    setHovering(true);
}
void DeviceRow::leaveEvent(QEvent*) {
    setHovering(false);
}

void DeviceRow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) updateColors();
    QWidget::changeEvent(event);
}

void DeviceRow::updateColors() {
    if (!remove_) return;  // a palette change while the card is still being made
    const auto& p = palette();
    const qreal dpr = devicePixelRatioF();
    const auto accent = p.color(QPalette::Highlight);
    tile_->setPixmap(symbolPixmap("phone", 22, accent, dpr));
    const auto secondary = secondaryColor(p);
    rename_->setIcon(
        symbolIcon("pencil", hovering_ ? p.color(QPalette::WindowText) : secondary, kButtonSymbol));
    remove_->setIcon(symbolIcon("trash", hovering_ ? destructiveColor(p) : secondary, kButtonSymbol));
}

void DeviceRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card =
        QRectF(rect()).adjusted(kShadowMargin, kShadowMargin / 2.0, -kShadowMargin, -kShadowMargin);

    // A soft shadow, one point down: stronger and wider while the pointer is over the card.
    const qreal opacity = hovering_ ? 0.08 : 0.04;
    const int blur = hovering_ ? 6 : 2;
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
    painter.fillPath(tilePath, withAlpha(palette().color(QPalette::Highlight), 0.18));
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

    token_ = model_->changed.connect([this] { rebuild(); });
    restyle();
    rebuild();
}

PairedDevicesView::~PairedDevicesView() {
    model_->changed.disconnect(token_);
}

void PairedDevicesView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) restyle();
    QWidget::changeEvent(event);
}

void PairedDevicesView::restyle() {
    if (!deleteAll_) return;  // a palette change while the view is still being made
    const auto& p = palette();
    const auto accent = p.color(QPalette::Highlight);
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
    setTextColor(emptyDescription_, secondaryColor(p));
    setTextColor(explanation_, secondaryColor(p));
    setTextColor(count_, secondaryColor(p));
    // Destructive: a red bin beside the label, which keeps the button's own text colour for contrast.
    deleteAll_->setIcon(symbolIcon("trash", destructiveColor(p), 14));
}

void PairedDevicesView::rebuild() {
    const auto& devices = model_->pairedDevices();
    while (auto* item = cards_->takeAt(0)) {
        if (auto* widget = item->widget()) widget->deleteLater();
        delete item;
    }
    for (const auto& device : devices) {
        auto* row = new DeviceRow(
            qs(PairedDevicesViewModel::displayName(device)),
            [weak = std::weak_ptr(model_), device] {
                if (auto model = weak.lock()) model->showRenameAlert(device);
            },
            [weak = std::weak_ptr(model_), device] {
                if (auto model = weak.lock()) model->showDeleteAlert(device);
            });
        cards_->addWidget(row);
    }
    cards_->addStretch(1);
    count_->setText(qs(deviceCountText(devices.size())));
    stack_->setCurrentWidget(devices.empty() ? emptyState_ : list_);
}

}  // namespace vt
