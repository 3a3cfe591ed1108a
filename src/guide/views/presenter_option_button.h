#pragma once

#include <QAbstractButton>

#include "core/types.h"
#include "guide/toolkit/animated.h"
#include "guide/views/guide_blocks.h"

namespace vt {

class GuideFrameDriver;

// One selectable presenter row: chip, name, description and a round mark. The
// whole rounded row is the button (click, or Space with keyboard focus); the
// selected row is tinted with the accent colour, an unselected one lightens
// under the pointer.
class PresenterOptionButton : public QAbstractButton {
    Q_OBJECT

public:
    // The hover fill fades in and out over this ease-out.
    static constexpr Seconds kHoverFade = 0.15;

    PresenterOptionButton(const GuideViewContext& context, PresenterAppType type, const char* titleKey,
                          const char* descriptionKey, bool isSelected, QWidget* parent = nullptr);

    PresenterAppType type() const { return type_; }
    // A change from outside, with the current transaction's curve.
    void setSelected(bool selected);
    bool isSelected() const { return selected_.target() > 0.5; }
    bool isHovered() const { return hovered_; }
    // The box's colours now (tests read them on the manual clock).
    QColor boxFill() const;
    QColor boxBorder() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    void setHovered(bool hovered);

    PresenterAppType type_;
    bool hovered_ = false;
    Animated<double> hover_;
    Animated<double> selected_;
    GuideFrameDriver* driver_;
};

}  // namespace vt
