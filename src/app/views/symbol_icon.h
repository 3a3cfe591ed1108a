#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace vt {

// One of our own line symbols (resources/icons/<name>.svg) drawn `size`
// pixels square in `color`, sharp at the screen's device pixel ratio.
QPixmap symbolPixmap(const QString& name, const QColor& color, int size, qreal devicePixelRatio = 1);
QIcon symbolIcon(const QString& name, const QColor& color, int size, qreal devicePixelRatio = 1);

// The application's icon, from the windowing system when it has one, else our own.
QIcon applicationIcon();

}  // namespace vt
