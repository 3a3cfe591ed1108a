#include "app/views/pairing_content.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/localizer.h"

namespace vt {

namespace {
// The code's drawn size on screen, as the popover shows it.
constexpr int kCodeSide = 320;
}  // namespace

QImage renderPairingCode(const QrMatrix& matrix, int side) {
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    const int modules = matrix.size + 2 * QrMatrix::kQuietZoneModules;
    if (matrix.size <= 0) return image;
    const qreal unit = static_cast<qreal>(side) / modules;
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    for (int y = 0; y < matrix.size; ++y) {
        for (int x = 0; x < matrix.size; ++x) {
            if (!matrix.isDark(x, y)) continue;
            const qreal left = (x + QrMatrix::kQuietZoneModules) * unit;
            const qreal top = (y + QrMatrix::kQuietZoneModules) * unit;
            // Whole-pixel edges, so neighbouring modules meet without seams.
            painter.drawRect(QRectF(QPointF(std::floor(left), std::floor(top)),
                                    QPointF(std::floor(left + unit), std::floor(top + unit))));
        }
    }
    return image;
}

PairingContent::PairingContent(std::shared_ptr<ConnectionViewModel> connection, std::function<void()> onDone,
                               QWidget* parent)
    : QWidget(parent), connection_(std::move(connection)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(8);

    auto* title = new QLabel(QString::fromStdString(localized("qr_popover_title")), this);
    auto font = title->font();
    font.setPointSizeF(font.pointSizeF() * 1.3);
    font.setBold(true);
    title->setFont(font);
    layout->addWidget(title, 0, Qt::AlignHCenter);

    auto* subtitle = new QLabel(QString::fromStdString(localized("qr_popover_subtitle")), this);
    subtitle->setWordWrap(true);
    subtitle->setAlignment(Qt::AlignHCenter);
    layout->addWidget(subtitle);

    code_ = new QLabel(this);
    code_->setFixedSize(kCodeSide, kCodeSide);
    code_->setObjectName("pairing-code");
    layout->addWidget(code_, 0, Qt::AlignHCenter);

    errorTitle_ = new QLabel(QString::fromStdString(localized("error_generating_code_title")), this);
    errorTitle_->setAlignment(Qt::AlignHCenter);
    auto errorFont = errorTitle_->font();
    errorFont.setBold(true);
    errorTitle_->setFont(errorFont);
    layout->addWidget(errorTitle_);
    errorDescription_ = new QLabel(QString::fromStdString(localized("error_generating_code_description")), this);
    errorDescription_->setWordWrap(true);
    errorDescription_->setAlignment(Qt::AlignHCenter);
    layout->addWidget(errorDescription_);

    link_ = new QLabel(this);
    link_->setTextFormat(Qt::PlainText);
    link_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    link_->setAlignment(Qt::AlignHCenter);
    link_->setObjectName("pairing-link");
    link_->setEnabled(false);  // drawn in the secondary colour
    layout->addWidget(link_);

    auto* hint = new QLabel(QString::fromStdString(localized("qr_popover_network_hint")), this);
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignHCenter);
    layout->addWidget(hint);

    if (onDone) {
        auto* done = new QPushButton(QString::fromStdString(localized("done")), this);
        done->setDefault(true);
        QObject::connect(done, &QPushButton::clicked, this, [onDone] { onDone(); });
        layout->addWidget(done, 0, Qt::AlignRight);
    }

    token_ = connection_->changed.connect([this] { refresh(); });
    refresh();
}

PairingContent::~PairingContent() { connection_->changed.disconnect(token_); }

void PairingContent::refresh() {
    const auto& code = connection_->networkAddressImage();
    code_->setVisible(code.has_value());
    link_->setVisible(code.has_value());
    errorTitle_->setVisible(!code);
    errorDescription_->setVisible(!code);
    if (code) {
        code_->setPixmap(QPixmap::fromImage(renderPairingCode(code->matrix, kCodeSide)));
        link_->setText(QString::fromStdString(code->link));
    }
}

}  // namespace vt
