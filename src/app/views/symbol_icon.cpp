#include "app/views/symbol_icon.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cmath>
#include <string>

namespace vt {

namespace {

QString resourcePath(std::string_view symbol) {
    std::string file(symbol);
    for (auto& c : file)
        if (c == '.') c = '_';
    return QStringLiteral(":/icons/%1.svg").arg(QString::fromStdString(file));
}

}  // namespace

QPixmap symbolPixmap(std::string_view symbol, int side, const QColor& color, qreal devicePixelRatio) {
    QSvgRenderer renderer(resourcePath(symbol));
    if (!renderer.isValid() || side <= 0) return {};
    const int pixels = static_cast<int>(std::lround(side * devicePixelRatio));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, pixels, pixels));
    // The drawings are black: keep their coverage, take the colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    painter.end();
    auto pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QIcon symbolIcon(std::string_view symbol, const QColor& color, int side) {
    QIcon icon;
    for (qreal ratio : {1.0, 2.0}) {
        const auto pixmap = symbolPixmap(symbol, side, color, ratio);
        if (!pixmap.isNull()) icon.addPixmap(pixmap);
    }
    return icon;
}

QIcon applicationIcon() {
    const auto icon = QApplication::windowIcon();
    if (!icon.isNull() && !icon.availableSizes().isEmpty()) return icon;
    return QIcon(QStringLiteral(":/icons/app_icon.svg"));
}

}  // namespace vt
