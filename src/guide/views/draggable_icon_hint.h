#pragma once

#include <QPixmap>
#include <QPoint>
#include <QWidget>
#include <functional>
#include <memory>

#include "guide/views/guide_blocks.h"

class QMimeData;

namespace vt {

class GuideFrameDriver;

// The application's icon, large and gently bobbing, beside a short label with
// a left arrow. The icon is a drag source; under reduce motion it stands still.
class DraggableIconHint : public QWidget {
    Q_OBJECT

public:
    static constexpr int kIconSide = 92;

    // `wallSeconds`: seconds since 1 January 2001 UTC (the bob's phase).
    DraggableIconHint(const GuideViewContext& context, std::function<double()> wallSeconds, QWidget* parent = nullptr);

    // The icon's vertical offset now: 0 under reduce motion.
    double iconOffset() const;
    // Where the icon is drawn (without its shadow), in this widget.
    QRectF iconRect() const;
    // What a drag carries: the first bundle candidate's file URL, or nothing.
    static std::unique_ptr<QMimeData> dragPayload();
    bool isAnimating() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    bool reduceMotion_;
    std::function<double()> wallSeconds_;
    QPixmap icon_;
    QPoint pressPos_;
    bool pressedOnIcon_ = false;
    GuideFrameDriver* driver_;
    QWidget* label_;
};

}  // namespace vt
