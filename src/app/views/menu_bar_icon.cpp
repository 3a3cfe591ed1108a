#include "app/views/menu_bar_icon.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>
#include <algorithm>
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
    QImage image(static_cast<int>(std::lround(size.width() * scale)),
                 static_cast<int>(std::lround(size.height() * scale)), QImage::Format_ARGB32_Premultiplied);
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
        case MenuBarIconType::normal: return std::nullopt;
        case MenuBarIconType::yellow: return QColor(255, 255, 0);
        case MenuBarIconType::red: return QColor(255, 0, 0);
    }
    return std::nullopt;
}

QColor menuBarNormalColor() {
    // Relative luminance about 0.21: 4.0:1 against white, 4.2:1 against #1e1e1e.
    return {0x7a, 0x80, 0x88};
}

QColor menuBarHaloColor() { return {0, 0, 0, 150}; }

QImage menuBarTrayImage(MenuBarIconType type, qreal scale) {
    auto base = menuBarIconTemplate(scale);
    base.image.setDevicePixelRatio(1);  // composed pixel for pixel; the ratio is set on the result
    const auto shape = tinted(base, tintColor(type).value_or(menuBarNormalColor())).image;
    const auto halo = tinted(base, menuBarHaloColor()).image;
    QImage out(shape.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    // One device pixel of halo per point around the shape: the shape drawn
    // shifted in eight directions, the shape itself on top.
    const int reach = std::max(1, static_cast<int>(std::lround(scale)));
    for (int dx = -reach; dx <= reach; dx += reach) {
        for (int dy = -reach; dy <= reach; dy += reach) {
            if (dx != 0 || dy != 0) painter.drawImage(QPoint(dx, dy), halo);
        }
    }
    // The halo's copies overlap: cap it at its own alpha rather than letting it darken.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(out.rect(), menuBarHaloColor());
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(QPoint(0, 0), shape);
    painter.end();
    out.setDevicePixelRatio(scale);
    return out;
}

QIcon menuBarIcon(MenuBarIconType type) {
    QIcon icon;
    for (qreal scale : {1.0, 2.0}) icon.addPixmap(QPixmap::fromImage(menuBarTrayImage(type, scale)));
    return icon;
}

}  // namespace vt
