#pragma once

#include <QWidget>
#include <functional>

#include "guide/model/accessibility_step.h"
#include "guide/toolkit/animated.h"
#include "guide/views/guide_blocks.h"

class QLabel;
class QPushButton;

namespace vt {

class GuideFrameDriver;

// The permission page's card: Accessibility and Bluetooth, each with a button
// that opens its settings or, once granted, a green mark, and the fixed
// restart step. The Accessibility row's text and button follow the desktop's
// step (on Wayland: what the desktop will ask, Try Again after a refusal, no
// button while the desktop asks). It holds no state beyond what it shows.
class PermissionStepsCard : public GuideStepCard {
    Q_OBJECT

public:
    PermissionStepsCard(const GuideViewContext& context, bool accessibilityGranted, bool bluetoothGranted,
                        const AccessibilityStep& accessibilityStep, std::function<void()> openAccessibility,
                        std::function<void()> openBluetooth, QWidget* parent = nullptr);
    // Swaps button and mark with the current transaction's curve.
    void setGranted(bool accessibilityGranted, bool bluetoothGranted);
    void setAccessibilityStep(const AccessibilityStep& step);

    class Row;
    Row* accessibilityRow() const { return rows_[0]; }
    Row* bluetoothRow() const { return rows_[1]; }

private:
    Row* rows_[2];
};

class PermissionStepsCard::Row : public QWidget {
public:
    Row(const GuideViewContext& context, int number, const char* titleKey, bool granted, std::function<void()> action);
    void setGranted(bool granted);
    // The detail line and the button's title; an empty title hides the button.
    void setTexts(const QString& detail, const QString& buttonTitle);
    QPushButton* button() const { return button_; }
    QWidget* grantedMark() const { return mark_; }
    QLabel* detail() const { return detail_; }
    StepBadge* badge() const { return badge_; }
    // The mark's presence now: 0 gone, 1 fully shown (fade and a scale from 0.9).
    double markPresence() const { return markPresence_.value(); }

private:
    StepBadge* badge_;
    QLabel* detail_;
    QPushButton* button_;
    QWidget* mark_;
    bool granted_;
    bool hasButton_ = true;
    Animated<double> markPresence_;
    GuideFrameDriver* driver_;
};

}  // namespace vt
