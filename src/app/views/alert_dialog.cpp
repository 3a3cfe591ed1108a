#include "app/views/alert_dialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include "app/views/symbol_icon.h"
#include "app/views/view_style.h"

namespace vt {

namespace {

constexpr int kIconSide = 48;
constexpr int kMessageWidth = 300;
// Wide enough for two lines of a shortened phone name; a longer text wraps
// instead of widening the alert past the screen.
constexpr int kMaxAlertWidth = 520;

// Windows an alert may sit on: ours, shown, not minimised, and not a popup, menu or tooltip.
bool canHost(QWidget* window) {
    if (!window || !window->isWindow() || !window->isVisible() || window->isMinimized()) return false;
    const auto type = window->windowType();
    if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen) return false;
    return qobject_cast<QMenu*>(window) == nullptr && qobject_cast<QDialog*>(window) == nullptr;
}

QPixmap applicationSymbol(const QColor& color, qreal ratio) {
    QSvgRenderer renderer(QStringLiteral(":/icons/menu_bar_icon.svg"));
    QImage image(static_cast<int>(kIconSide * ratio), static_cast<int>(kIconSide * ratio),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (renderer.isValid()) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        const QSizeF size = renderer.defaultSize().scaled(image.size(), Qt::KeepAspectRatio);
        renderer.render(
            &painter, QRectF(QPointF((image.width() - size.width()) / 2, (image.height() - size.height()) / 2), size));
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), color);
    }
    auto pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

}  // namespace

QWidget* alertHost(bool anyVisibleWindow) {
    if (auto* active = QApplication::activeWindow(); canHost(active)) return active;
    if (!anyVisibleWindow) return nullptr;
    for (auto* window : QApplication::topLevelWidgets())
        if (canHost(window)) return window;
    return nullptr;
}

AlertDialog::AlertDialog(QWidget* host, Style style, const QString& title, const QString& message) : QDialog(host) {
    setAttribute(Qt::WA_DeleteOnClose);
    if (host) {
        setWindowModality(Qt::WindowModal);
    } else {
        setWindowModality(Qt::ApplicationModal);
        setWindowFlag(Qt::WindowStaysOnTopHint);
    }
    setWindowTitle(title);
    setMaximumWidth(kMaxAlertWidth);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(16);
    auto* icon = new QLabel(this);
    icon->setObjectName("alert-icon");
    const auto color = style == Style::warning ? QColor(255, 149, 0) : accentColor(palette());
    icon->setPixmap(applicationSymbol(color, devicePixelRatioF()));
    layout->addWidget(icon, 0, Qt::AlignTop);

    texts_ = new QVBoxLayout;
    texts_->setSpacing(8);
    auto* heading = new QLabel(title, this);
    heading->setObjectName("alert-title");
    heading->setTextFormat(Qt::PlainText);
    heading->setWordWrap(true);
    auto font = heading->font();
    font.setBold(true);
    heading->setFont(font);
    texts_->addWidget(heading);
    message_ = new QLabel(message, this);
    message_->setObjectName("alert-message");
    // Messages can carry a phone's name: never interpreted.
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    message_->setMinimumWidth(kMessageWidth);
    texts_->addWidget(message_);
    buttons_ = new QWidget(this);
    auto* row = new QHBoxLayout(buttons_);
    row->setContentsMargins(0, 8, 0, 0);
    row->addStretch();
    texts_->addWidget(buttons_);
    layout->addLayout(texts_, 1);
}

QPushButton* AlertDialog::addButton(const QString& text, const QString& objectName) {
    auto* button = new QPushButton(text, buttons_);
    button->setObjectName(objectName);
    button->setAutoDefault(false);
    button->setMinimumWidth(80);
    buttons_->layout()->addWidget(button);
    return button;
}

void AlertDialog::present() {
    if (parentWidget()) {
        open();
        return;
    }
    // open() would make a dialog without a parent window-modal, which blocks nothing.
    setWindowModality(Qt::ApplicationModal);
    show();
    raise();
    activateWindow();
}

void AlertDialog::setAccessory(QWidget* widget) { texts_->insertWidget(texts_->indexOf(buttons_), widget); }

}  // namespace vt
