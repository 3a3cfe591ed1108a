#pragma once

#include <QFont>
#include <QPainter>
#include <QRectF>
#include <QString>

#include "guide/toolkit/guide_theme.h"

// The success badge that ends the automation consent and file access scenes:
// a large green check mark above a short centred text, with no surface.

namespace vt {

struct SceneSuccessBadgeLayout {
    QRectF badge;   // the padded stack
    QRectF symbol;  // the check mark's square
    QRectF text;    // wrapped, centred
    QString message;
    QFont font;
};

inline constexpr double kSuccessBadgeSymbolSize = 42;
inline constexpr double kSuccessBadgeSpacing = 10;
inline constexpr double kSuccessBadgeTextSize = 12;
inline constexpr double kSuccessBadgePaddingH = 24;

// The badge for `message` centred on `center`, its text wrapping within `maxWidth` less the padding.
SceneSuccessBadgeLayout layoutSceneSuccessBadge(const QString& message, QPointF center, double maxWidth);
void paintSceneSuccessBadge(QPainter& painter, const SceneSuccessBadgeLayout& badge, const GuideTheme& theme);

}  // namespace vt
