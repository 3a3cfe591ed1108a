#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QSizeF>
#include <optional>

#include "core/types.h"

namespace vt {

// The menu-bar icon is always 18 points high; its width keeps the artwork's aspect ratio.
inline constexpr qreal kMenuBarIconHeight = 18;
QSizeF menuBarIconSize(const QSizeF& artworkSize);

// A rendered icon and whether it is a template (a shape whose colour the
// desktop, or we, choose when drawing it).
struct MenuBarImage {
    QImage image;
    bool isTemplate = true;
};

// The artwork as a template image, `scale` device pixels per point.
MenuBarImage menuBarIconTemplate(qreal scale = 1);

// Every opaque or partly opaque pixel of a template takes `color`, keeping its
// alpha; transparent pixels stay transparent. A non-template image comes back
// unchanged.
MenuBarImage tinted(const MenuBarImage& image, const QColor& color);

// The fixed colour of a level, none for `normal`.
std::optional<QColor> tintColor(MenuBarIconType type);

// The icon for a level: `normal` is the template in `normalColor` (a tray has no
// colour of its own to give a template), the others their fixed colours.
QIcon menuBarIcon(MenuBarIconType type, const QColor& normalColor);

}  // namespace vt
