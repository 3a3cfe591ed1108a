#pragma once

#include <QFont>
#include <QPainter>
#include <QRectF>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "guide/model/guide_clock.h"
#include "guide/model/guide_page.h"
#include "guide/panel/scenes/status_scene.h"
#include "guide/panel/scenes/success_badge.h"
#include "guide/toolkit/animated.h"
#include "guide/toolkit/guide_painting.h"
#include "guide/toolkit/guide_mock.h"
#include "guide/toolkit/guide_script.h"
#include "guide/toolkit/guide_theme.h"

// The automation page's scene: a miniature consent dialog in which the
// application asks to control the presentation application. While the step is
// idle, failed or skipped it plays a demonstration in a loop (the dialog comes
// up, Allow pulses twice and is pressed, a success badge replaces it, all
// fades); while the step runs it holds the dialog and pulses Allow; once the
// step succeeded it shows the badge and stays. The scene keeps its phase
// across status changes: a new script starts from the phase the last one left.

namespace vt {

// Where everything of the scene sits when the stage is `stage`.
struct AutomationConsentLayout {
    QRectF dialog;  // the surface, 212 pt wide
    QRectF icon;
    QRectF message;
    QString messageText;
    QFont messageFont;
    std::array<QRectF, 2> lines;
    QRectF allow;
    QRectF dontAllow;
    std::array<MockButtonSnapshot, 2> buttons;  // Allow, Don't Allow, at rest
    SceneSuccessBadgeLayout badge;
};
AutomationConsentLayout layoutAutomationConsent(const std::string& appName, const QRectF& stage);

class GuideAutomationConsentIllustration final : public GuideStatusScene {
public:
    enum class Phase { hidden, dialog, success };

    static constexpr double kDialogWidth = 212;
    static constexpr double kDialogPadding = 16;
    static constexpr double kDialogSpacing = 11;
    static constexpr double kDialogRadius = 16;
    static constexpr double kIconSide = 42;
    static constexpr double kMessageSize = 12;
    static constexpr double kLineFirst = 148, kLineSecond = 106, kLineHeight = 6, kLineSpacing = 4;
    static constexpr double kButtonSpacing = 7, kButtonsTop = 3;
    // How small the dialog and the badge are while away (not under reduce motion).
    static constexpr double kDialogAwayScale = 0.94;
    static constexpr double kBadgeAwayScale = 0.85;

    // The demonstration's waits, in order: dialog, two pulses, press, release,
    // badge, fade-out, and the pause before the next round.
    static constexpr Seconds kFirstWait = 0.5;
    static constexpr Seconds kFirstPulseWait = 1.0;
    static constexpr Seconds kSecondPulseWait = 1.1;
    static constexpr Seconds kPressWait = 1.0;
    static constexpr Seconds kReleaseWait = 0.18;
    static constexpr Seconds kBadgeWait = 0.35;
    static constexpr Seconds kFadeWait = 2.8;
    static constexpr Seconds kRoundWait = 0.4;
    // While the step runs, Allow pulses this often.
    static constexpr Seconds kRunningPulseInterval = 1.2;
    static Curve phaseCurve(bool reduceMotion) {
        return reduceMotion ? Curve::easeInOut(0.4) : Curve::spring(0.5, 0.8);
    }
    static Curve badgeSpring() { return Curve::spring(0.45, 1.0); }
    static Curve fadeOut() { return Curve::easeInOut(0.4); }

    struct Snapshot {
        Phase phase = Phase::hidden;
        double dialogOpacity = 0;
        double dialogScale = kDialogAwayScale;
        double badgeOpacity = 0;
        double badgeScale = kBadgeAwayScale;
        double allowPulse = 1;    // the Allow button's ring: 1 at rest
        double allowPressed = 0;  // 0…1
    };

    // `wake` asks the host for frames after a change that starts a motion.
    GuideAutomationConsentIllustration(GuideClock& clock, std::function<void()> wake, std::string appName,
                                       GuideSetupStatus status);
    ~GuideAutomationConsentIllustration() override;

    const std::string& appName() const { return appName_; }
    Phase phase() const { return phase_; }
    Snapshot snapshot() const;

    // Draws the scene centred in `stage` at the clock's now().
    void paint(QPainter& painter, const QRectF& stage, const GuideTheme& theme) override;
    bool isMoving() const override;
    QRectF movingArea(const QRectF& stage) const override;

private:
    GuideScript runPhaseLoop(GuideSetupStatus status, bool reduceMotion) override;
    void setPhase(Phase phase);
    void pulseAllow();
    // The layout for `stage`, kept for the last stage (asked on every frame).
    const AutomationConsentLayout& layoutFor(const QRectF& stage) const;

    std::string appName_;
    Phase phase_ = Phase::hidden;
    Animated<double> dialogShown_;
    Animated<double> badgeShown_;
    Animated<double> allowPulse_;
    Animated<double> allowPressed_;
    // The dialog without its buttons (which pulse and are pressed).
    GuideKeptPicture dialogPicture_;
    mutable std::optional<std::pair<QRectF, AutomationConsentLayout>> layout_;
};

const char* caseName(GuideAutomationConsentIllustration::Phase phase);

}  // namespace vt
