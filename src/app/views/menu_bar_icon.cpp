#include "app/views/menu_bar_icon.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>
#include <cmath>

namespace vt {

namespace {
const char* const kArtwork = ":/icons/menu_bar_icon.svg";
}  // namespace

QSizeF menuBarIconSize(const QSizeF& artworkSize) {
    if (artworkSize.height() <= 0) return {kMenuBarIconHeight, kMenuBarIconHeight};
    return {kMenuBarIconHeight * artworkSize.width() / artworkSize.height(), kMenuBarIconHeight};
}

MenuBarImage menuBarIconTemplate(qreal scale) {
    QSvgRenderer renderer{QString(kArtwork)};
    const auto size = menuBarIconSize(renderer.isValid() ? QSizeF(renderer.defaultSize()) : QSizeF(18, 18));
    QImage image(static_cast<int>(std::lround(size.width() * scale)), static_cast<int>(std::lround(size.height() * scale)),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    if (renderer.isValid()) {
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(image.size())));
    } else {
        // Without the artwork a plain disc still marks the application in the tray.
        painter.setBrush(Qt::black);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QRectF(QPointF(0, 0), QSizeF(image.size())).adjusted(2, 2, -2, -2));
    }
    painter.end();
    image.setDevicePixelRatio(scale);
    return {image, true};
}

MenuBarImage tinted(const MenuBarImage& source, const QColor& color) {
    if (!source.isTemplate) return source;
    QImage out = source.image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&out);
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    painter.fillRect(out.rect(), color);
    painter.end();
    return {out, false};
}

std::optional<QColor> tintColor(MenuBarIconType type) {
    switch (type) {
        case MenuBarIconType::normal:
            return std::nullopt;
        case MenuBarIconType::yellow:
            return QColor(255, 255, 0);
        case MenuBarIconType::red:
            return QColor(255, 0, 0);
    }
    return std::nullopt;
}

QIcon menuBarIcon(MenuBarIconType type, const QColor& normalColor) {
    QIcon icon;
    for (qreal scale : {1.0, 2.0}) {
        const auto base = menuBarIconTemplate(scale);
        icon.addPixmap(QPixmap::fromImage(tinted(base, tintColor(type).value_or(normalColor)).image));
    }
    return icon;
}

}  // namespace vt
