#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <string_view>

namespace vt {

// Our drawing for a symbol name such as "wifi.slash" (resources/icons/wifi_slash.svg),
// in one colour, `side` logical pixels square at the device pixel ratio given.
// An unknown symbol gives an empty pixmap.
QPixmap symbolPixmap(std::string_view symbol, int side, const QColor& color, qreal devicePixelRatio = 1.0);

// The symbol as an icon for menus and buttons, at 1x and 2x.
QIcon symbolIcon(std::string_view symbol, const QColor& color, int side = 16);

// The application's icon, from the windowing system when it has one, else our own.
QIcon applicationIcon();

}  // namespace vt
