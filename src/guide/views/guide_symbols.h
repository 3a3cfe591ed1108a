#pragma once

#include <QColor>
#include <QRectF>
#include <QWidget>

class QPainter;

namespace vt {

// The small symbols of the guide's pages, drawn as vectors in one colour into
// a square box (the symbol's point size).
enum class GuideSymbol {
    checkmark,                // a bare tick
    checkmarkCircleFill,      // a filled disc with a tick cut out
    circle,                   // an empty ring
    handTap,                  // a finger pressing
    exclamationTriangleFill,  // a filled warning triangle
    forwardCircleFill,        // a filled disc with a forward arrow
    checkmarkSealFill,        // a filled rosette with a tick
    arrowLeft,
    arrowUp,
    wifi,
    logo,  // the desktop's menu mark in the mock menu bar
};

void paintGuideSymbol(QPainter& painter, const QRectF& box, GuideSymbol symbol, const QColor& color);

// A symbol as a widget of its own, `side` points square, in the accent colour.
class GuideSymbolWidget : public QWidget {
public:
    GuideSymbolWidget(GuideSymbol symbol, int side, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    GuideSymbol symbol_;
};

}  // namespace vt
