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

// A tray does not tell us its panel's colour, and the panel's brightness often
// differs from the application's palette. So the `normal` level is a mid-tone
// that keeps 3:1 against both a white and a near-black panel, and every level
// gets a dark halo that sets it off on panels of its own brightness.
QColor menuBarNormalColor();
QColor menuBarHaloColor();

// The icon as shown in the tray, `scale` device pixels per point: the template
// (tinted for its level) over its halo.
QImage menuBarTrayImage(MenuBarIconType type, qreal scale);

// The icon for a level at 1x and 2x.
QIcon menuBarIcon(MenuBarIconType type);

}  // namespace vt
