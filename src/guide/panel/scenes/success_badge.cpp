/*
 * Stacks a check mark symbol over a wrapped message and centres the pair on a given point. The
 * layout function does the measuring and returns rectangles, message and font together, so the
 * paint function draws from that result without measuring again.
 */
#include "guide/panel/scenes/success_badge.h"

#include <algorithm>

#include "guide/toolkit/guide_painting.h"

namespace vt {

SceneSuccessBadgeLayout layoutSceneSuccessBadge(const QString& message, QPointF center, double maxWidth) {
    SceneSuccessBadgeLayout out;
    out.message = message;
    out.font = guideFont(kSuccessBadgeTextSize, QFont::DemiBold);
    // At least 1 point stays for the text: a maxWidth of 40 less 48 of padding would otherwise
    // give -8.
    const double room = std::max(maxWidth - 2 * kSuccessBadgePaddingH, 1.0);
    const double textWidth = std::min(naturalTextWidth(message, out.font), room);
    const double textHeight = wrappedTextHeight(message, out.font, textWidth + 0.5);
    const double symbolSide = kSuccessBadgeSymbolSize * kSymbolScale;
    const double contentWidth = std::max(symbolSide, textWidth);
    const QSizeF size(contentWidth + 2 * kSuccessBadgePaddingH, symbolSide + kSuccessBadgeSpacing + textHeight);
    out.badge = QRectF(center.x() - size.width() / 2, center.y() - size.height() / 2, size.width(), size.height());
    out.symbol = QRectF(center.x() - symbolSide / 2, out.badge.top(), symbolSide, symbolSide);
    // Same extra half point as in the height measurement, shifted by 0.25 to stay centred.
    out.text = QRectF(center.x() - textWidth / 2 - 0.25, out.symbol.bottom() + kSuccessBadgeSpacing, textWidth + 0.5,
                      textHeight);
    return out;
}

void paintSceneSuccessBadge(QPainter& painter, const SceneSuccessBadgeLayout& badge, const GuideTheme& theme) {
    const auto& colors = theme.colors();
    drawSymbol(painter, "checkmark.circle.fill", badge.symbol.center(), kSuccessBadgeSymbolSize, colors.green);
    drawWrappedText(painter, badge.text, badge.message, badge.font, colors.secondary, Qt::AlignHCenter);
}

}  // namespace vt
