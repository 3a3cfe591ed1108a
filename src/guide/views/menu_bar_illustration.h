#pragma once

#include <QWidget>

#include "guide/toolkit/animated.h"
#include "guide/toolkit/guide_script.h"
#include "guide/views/guide_blocks.h"

namespace vt {

class GuideFrameDriver;

// A strip of desktop with a mock menu bar whose status area holds the
// application's tray icon; the application's menu drops open under the icon
// and closes again, forever, to show where the menu lives once the guide is
// done. Under reduce motion the menu is open and nothing moves. Below the
// strip, at the trailing side, a hint points up at it.
class MenuBarIllustration : public QWidget {
    Q_OBJECT

public:
    struct Geometry {
        double menuBarHeight = 26;
        double iconSlotWidth = 28;
        double iconCenterFromTrailing = 86;
    };
    static constexpr double kStripHeight = 148;
    static constexpr double kMenuWidth = 126;
    // The loop: closed for 1.3 s, open for 2.8 s, closing over 0.3 s.
    static constexpr Seconds kClosedWait = 1.3;
    static constexpr Seconds kOpenWait = 2.8;
    static constexpr Seconds kCloseDuration = 0.3;

    explicit MenuBarIllustration(const GuideViewContext& context, QWidget* parent = nullptr)
        : MenuBarIllustration(context, Geometry{}, parent) {}
    MenuBarIllustration(const GuideViewContext& context, Geometry geometry, QWidget* parent = nullptr);

    void setReduceMotion(bool reduceMotion);
    bool isMenuOpen() const { return open_.target() > 0.5; }
    // 0 closed … 1 open, now.
    double menuOpenAmount() const { return open_.value(); }
    // In this widget's coordinates.
    QRectF stripRect() const;
    QRectF menuRect() const;  // at full size
    QRectF iconSlotRect() const;
    bool isScriptRunning() const { return script_.isRunning(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    GuideScript animateMenu();
    void startScript();

    GuideClock* clock_;
    Geometry geometry_;
    bool reduceMotion_;
    Animated<double> open_;
    GuideScriptSlot<bool> script_;
    GuideFrameDriver* driver_;
};

}  // namespace vt
