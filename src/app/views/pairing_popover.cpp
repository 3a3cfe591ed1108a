#include "app/views/pairing_popover.h"

#include <QComboBox>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>

#include "app/localizer.h"
#include "app/views/symbol_icon.h"
#include "app/views/view_style.h"

namespace vt {

namespace {

// The popover's measures, in logical pixels.
constexpr int kCodeSide = 220;
constexpr int kCodePadding = 14;
constexpr int kCodeCornerRadius = 16;
constexpr int kCardCornerRadius = 11;
constexpr double kTransitionStartScale = 0.98;
const QColor kOrange(255, 149, 0);

QString text(const char* key) { return QString::fromStdString(localized(key)); }

Localize localizer() {
    return [](std::string_view key) { return localized(key); };
}

QColor secondaryColor(const QWidget* widget) { return secondaryTextColor(widget->palette()); }

QLabel* label(const QString& content, int pixelSize, QFont::Weight weight, QWidget* parent,
              Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop) {
    auto* l = new QLabel(content, parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setAlignment(alignment);
    l->setFont(scaledFont(l->font(), pixelSize, weight));
    return l;
}

void setSecondary(QLabel* l) { setTextColor(l, secondaryColor(l)); }

QLabel* symbolLabel(const char* symbol, int side, const QColor& color, int width, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setObjectName(QStringLiteral("symbol:%1").arg(QLatin1String(symbol)));
    l->setPixmap(symbolPixmap(symbol, side, color, parent->devicePixelRatioF()));
    l->setFixedWidth(width);
    l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    return l;
}

// A rounded box filled (and optionally stroked) with one colour.
class TintedBox final : public QWidget {
public:
    TintedBox(QColor fill, std::optional<QColor> stroke, QWidget* parent)
        : QWidget(parent), fill_(fill), stroke_(stroke) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
        painter.setPen(stroke_ ? QPen(*stroke_, 0.5) : Qt::NoPen);
        painter.setBrush(fill_);
        painter.drawRoundedRect(box, kCardCornerRadius, kCardCornerRadius);
    }

private:
    QColor fill_;
    std::optional<QColor> stroke_;
};

// The code on its white rounded card.
class CodeView final : public QWidget {
public:
    explicit CodeView(QWidget* parent) : QWidget(parent) {
        setObjectName("pairing-code");
        setFixedSize(kCodeSide + 2 * kCodePadding, kCodeSide + 2 * kCodePadding);
        auto* shadow = new QGraphicsDropShadowEffect(this);
        shadow->setColor(QColor(0, 0, 0, 31));
        shadow->setBlurRadius(14);
        shadow->setOffset(0, 2);
        setGraphicsEffect(shadow);
    }
    void setMatrix(const QrMatrix& matrix) {
        matrix_ = matrix;
        update();
    }
    const QrMatrix& matrix() const { return matrix_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath card;
        card.addRoundedRect(QRectF(rect()), kCodeCornerRadius, kCodeCornerRadius);
        painter.fillPath(card, Qt::white);
        // Whole device pixels per module, drawn unscaled at a whole pixel: no smoothing.
        const qreal ratio = devicePixelRatioF();
        auto image = pairingCodeImage(matrix_, static_cast<int>(kCodeSide * ratio));
        image.setDevicePixelRatio(ratio);
        const int side = static_cast<int>(image.width() / ratio);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(QPoint((width() - side) / 2, (height() - side) / 2), image);
        painter.setPen(QPen(withAlpha(palette().color(QPalette::Mid), 0.5), 0.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), kCodeCornerRadius,
                                kCodeCornerRadius);
    }

private:
    QrMatrix matrix_;
};

// Paints the old content leaving and the new one arriving: each scales between
// 0.98 and 1 about the centre and fades, over the transition's time.
class TransitionOverlay final : public QWidget {
public:
    TransitionOverlay(QWidget* parent, QPixmap before, QPixmap after)
        : QWidget(parent), before_(std::move(before)), after_(std::move(after)) {
        setObjectName("content-transition");
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAutoFillBackground(true);
        animation_ = new QVariantAnimation(this);
        animation_->setStartValue(0.0);
        animation_->setEndValue(1.0);
        animation_->setDuration(PairingPopoverContent::kTransitionMilliseconds);
        animation_->setEasingCurve(QEasingCurve::InOutQuad);
        QObject::connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            progress_ = v.toDouble();
            update();
        });
        QObject::connect(animation_, &QVariantAnimation::finished, this, [this] { deleteLater(); });
    }
    void start() { animation_->start(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        draw(painter, before_, 1.0 - progress_, 1.0 - (1.0 - kTransitionStartScale) * progress_);
        draw(painter, after_, progress_, kTransitionStartScale + (1.0 - kTransitionStartScale) * progress_);
    }

private:
    void draw(QPainter& painter, const QPixmap& pixmap, double opacity, double scale) {
        if (pixmap.isNull()) return;
        const QSizeF size = pixmap.deviceIndependentSize() * scale;
        const QPointF topLeft((width() - size.width()) / 2, (height() - size.height()) / 2);
        painter.setOpacity(opacity);
        painter.drawPixmap(QRectF(topLeft, size), pixmap, QRectF(pixmap.rect()));
    }

    QPixmap before_, after_;
    QVariantAnimation* animation_ = nullptr;
    double progress_ = 0;
};

// A picker whose shown row keeps both ends of a long label ("Ethernet (…) — … — unavailable").
class InterfacePicker final : public QComboBox {
public:
    using QComboBox::QComboBox;

protected:
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionComboBox option;
        initStyleOption(&option);
        if (currentIndex() < 0 && !placeholderText().isEmpty()) {
            option.palette.setBrush(QPalette::ButtonText, option.palette.placeholderText());
            option.currentText = placeholderText();
        }
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
        const auto textRect = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
        option.currentText = fontMetrics().elidedText(option.currentText, Qt::ElideMiddle, textRect.width());
        painter.drawControl(QStyle::CE_ComboBoxLabel, option);
    }
};

}  // namespace

QImage pairingCodeImage(const QrMatrix& matrix, int maxSide) {
    const int modules = std::max(matrix.size, 0) + 2 * QrMatrix::kQuietZoneModules;
    const int unit = std::max(1, maxSide / modules);
    QImage image(modules * unit, modules * unit, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < matrix.size; ++y) {
        for (int x = 0; x < matrix.size; ++x) {
            if (!matrix.isDark(x, y)) continue;
            painter.fillRect((x + QrMatrix::kQuietZoneModules) * unit, (y + QrMatrix::kQuietZoneModules) * unit, unit,
                             unit, Qt::black);
        }
    }
    return image;
}

PairingPopoverContent::PairingPopoverContent(std::shared_ptr<ConnectionViewModel> connection,
                                             std::function<void()> onDone, QWidget* parent)
    : QWidget(parent), connection_(std::move(connection)), onDone_(std::move(onDone)) {
    setObjectName("pairing-popover-content");
    setFixedWidth(kWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* title = label(text("qr_popover_title"), 17, QFont::DemiBold, this, Qt::AlignHCenter);
    title->setObjectName("qr_popover_title");
    layout->addSpacing(18);
    layout->addWidget(title);
    layout->addSpacing(16);

    area_ = new QWidget(this);
    area_->setObjectName("pairing-content-area");
    areaLayout_ = new QVBoxLayout(area_);
    areaLayout_->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(area_);

    if (onDone_) {
        auto* done = new QPushButton(text("done"), this);
        done->setObjectName("done");
        done->setMinimumHeight(30);
        done->setMinimumWidth(90);
        QObject::connect(done, &QPushButton::clicked, this, [this] { onDone_(); });
        auto* row = new QHBoxLayout;
        row->setContentsMargins(18, 16, 18, 16);
        row->addStretch();
        row->addWidget(done);
        row->addStretch();
        layout->addLayout(row);
        done->setFocus();
    } else {
        layout->addSpacing(16);
    }

    token_ = connection_->changed.connect([this] { refresh(); });
    refresh();
}

PairingPopoverContent::~PairingPopoverContent() { connection_->changed.disconnect(token_); }

bool PairingPopoverContent::isTransitionRunning() const { return !overlay_.isNull(); }

void PairingPopoverContent::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && onDone_) {
        event->accept();
        onDone_();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PairingPopoverContent::refresh() {
    const bool hasImage = connection_->networkAddressImage().has_value();
    const auto category = popoverCategory(connection_->transportStates(), hasImage);
    const auto content = popoverContent(connection_->transportStates(), hasImage);
    const int pickerRows =
        static_cast<int>(pickerOptions(connection_->networkInterfaceOptions(), connection_->selectedNetworkInterface(),
                                       connection_->isSelectedNetworkInterfaceAvailable())
                             .size());
    const bool animate = category_ && *category_ != category;
    const bool rebuild = !current_ || content != content_ || (pickerRows > 0) != (shownPickerRows_ > 0);
    category_ = category;
    if (!rebuild) {
        updateCode();
        updatePicker();
        return;
    }
    const QPixmap before = animate && isVisible() ? area_->grab() : QPixmap();
    if (current_) {
        areaLayout_->removeWidget(current_);
        delete current_;
    }
    picker_ = nullptr;
    content_ = content;
    shownPickerRows_ = pickerRows;
    current_ = buildContent(content);
    areaLayout_->addWidget(current_);
    updateCode();
    updatePicker();
    // A shown popover follows its content's height; before it is shown, its host sizes it.
    if (auto* top = window(); top != this && top->isVisible())
        top->adjustSize();
    else
        adjustSize();
    if (!before.isNull()) startTransition(before);
}

void PairingPopoverContent::startTransition(const QPixmap& before) {
    delete overlay_.data();
    areaLayout_->activate();
    const QPixmap after = area_->grab();
    auto* overlay = new TransitionOverlay(area_, before, after);
    overlay->setGeometry(area_->rect());
    overlay->show();
    overlay->raise();
    overlay_ = overlay;
    overlay->start();
}

QWidget* PairingPopoverContent::buildContent(PopoverContent content) {
    switch (content) {
        case PopoverContent::wifiOffCard:
            return buildCard(text("qr_popover_wifi_off_title"), text("qr_popover_wifi_off_description"), "wifi.slash");
        case PopoverContent::permissionCard:
        case PopoverContent::notSupportedCard: {
            const auto card = *popoverStatusCard(content);
            return buildCard(text(card.titleKey), {}, card.symbol);
        }
        case PopoverContent::qrCode: return buildQrContent();
        case PopoverContent::error: return buildErrorView();
    }
    return buildErrorView();
}

QWidget* PairingPopoverContent::buildCard(const QString& title, const QString& description, const char* symbol) {
    auto* outer = new QWidget(area_);
    outer->setObjectName(description.isEmpty() ? "status-card" : "wifi-off-card");
    auto* outerLayout = new QVBoxLayout(outer);
    outerLayout->setContentsMargins(18, 0, 18, 0);
    auto* card = new TintedBox(withAlpha(kOrange, 0.10), withAlpha(kOrange, 0.20), outer);
    outerLayout->addWidget(card);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(10);
    auto* icon = symbolLabel(symbol, 16, kOrange, 20, card);
    icon->setContentsMargins(0, 1, 0, 0);
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    if (description.isEmpty()) {
        texts->addWidget(label(title, 13, QFont::Medium, card));
    } else {
        texts->addWidget(label(title, 14, QFont::DemiBold, card));
        auto* detail = label(description, 12, QFont::Normal, card);
        setSecondary(detail);
        texts->addWidget(detail);
    }
    row->addLayout(texts, 1);
    card->setAccessibleName(description.isEmpty() ? title : title + QLatin1Char('\n') + description);
    return outer;
}

QWidget* PairingPopoverContent::buildQrContent() {
    auto* content = new QWidget(area_);
    content->setObjectName("qr-content");
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(18, 0, 18, 0);
    layout->setSpacing(16);
    auto* code = new CodeView(content);
    layout->addWidget(code, 0, Qt::AlignHCenter);
    addPicker(layout);
    layout->addWidget(label(text("qr_popover_subtitle"), 14, QFont::Normal, content, Qt::AlignHCenter));

    auto* hint = new TintedBox(withAlpha(palette().color(QPalette::Highlight), 0.08), std::nullopt, content);
    hint->setObjectName("network-hint");
    auto* hintRow = new QHBoxLayout(hint);
    hintRow->setContentsMargins(13, 10, 13, 10);
    hintRow->setSpacing(9);
    auto* icon = symbolLabel("wifi", 14, accentColor(palette()), 16, hint);
    icon->setContentsMargins(0, 1, 0, 0);
    hintRow->addWidget(icon, 0, Qt::AlignTop);
    auto* hintText = label(text("qr_popover_network_hint"), 12, QFont::Normal, hint);
    setSecondary(hintText);
    hintRow->addWidget(hintText, 1);
    layout->addWidget(hint);
    return content;
}

QWidget* PairingPopoverContent::buildErrorView() {
    auto* content = new QWidget(area_);
    content->setObjectName("qr-error");
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(22, 12, 22, 12);
    layout->setSpacing(14);
    auto* icon = symbolLabel("wifi.slash", 52, secondaryColor(this), 60, content);
    icon->setContentsMargins(0, 8, 0, 0);
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    layout->addWidget(label(text("error_generating_code_title"), 16, QFont::DemiBold, content, Qt::AlignHCenter));
    auto* description = label(text("error_generating_code_description"), 13, QFont::Normal, content, Qt::AlignHCenter);
    setSecondary(description);
    layout->addWidget(description);
    addPicker(layout);
    return content;
}

void PairingPopoverContent::addPicker(QVBoxLayout* layout) {
    if (shownPickerRows_ <= 0) return;
    picker_ = new InterfacePicker(layout->parentWidget());
    picker_->setObjectName("qr_popover_network_picker");
    picker_->setAccessibleName(text("qr_popover_network_picker"));
    picker_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    picker_->setMinimumContentsLength(10);
    picker_->setModel(new QStandardItemModel(picker_));
    // Long labels ("… — unavailable") fit the popover's width at this size.
    picker_->setFont(scaledFont(picker_->font(), 11));
    // With no interface selected no row is current; the field still says what it chooses.
    picker_->setPlaceholderText(text("qr_popover_network_picker"));
    layout->addWidget(picker_);
    QObject::connect(picker_, &QComboBox::activated, this, [this](int index) {
        const auto name = picker_->itemData(index).toString().toStdString();
        // The picker goes on showing the view model's selection until the
        // transport reports the new one back.
        const auto model = pickerModel(connection_->networkInterfaceOptions(), connection_->selectedNetworkInterface(),
                                       connection_->isSelectedNetworkInterfaceAvailable(), localizer());
        {
            const QSignalBlocker blocker(picker_);
            picker_->setCurrentIndex(model.current ? static_cast<int>(*model.current) : -1);
        }
        connection_->selectNetworkInterface(name);
    });
}

void PairingPopoverContent::updatePicker() {
    if (!picker_) return;
    const auto model = pickerModel(connection_->networkInterfaceOptions(), connection_->selectedNetworkInterface(),
                                   connection_->isSelectedNetworkInterfaceAvailable(), localizer());
    const QSignalBlocker blocker(picker_);
    auto* items = qobject_cast<QStandardItemModel*>(picker_->model());
    if (!items) return;
    items->clear();
    for (const auto& row : model.rows) {
        auto* item = new QStandardItem(QString::fromStdString(row.label));
        item->setData(QString::fromStdString(row.interfaceName), Qt::UserRole);
        item->setEnabled(row.enabled);
        items->appendRow(item);
    }
    picker_->setCurrentIndex(model.current ? static_cast<int>(*model.current) : -1);
}

void PairingPopoverContent::updateCode() {
    // CodeView has no meta-object of its own: find it by name.
    auto* code = current_ ? dynamic_cast<CodeView*>(current_->findChild<QWidget*>("pairing-code")) : nullptr;
    if (!code) return;
    const auto& image = connection_->networkAddressImage();
    code->setMatrix(image ? image->matrix : QrMatrix{});
}

}  // namespace vt
