#pragma once

#include <QFont>
#include <QPainter>
#include <QRectF>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "guide/model/guide_clock.h"
#include "guide/model/guide_page.h"
#include "guide/panel/scenes/status_scene.h"
#include "guide/panel/scenes/success_badge.h"
#include "guide/toolkit/animated.h"
#include "guide/toolkit/guide_painting.h"
#include "guide/toolkit/guide_script.h"
#include "guide/toolkit/guide_theme.h"
#include "guide/toolkit/presence.h"

// The slide-image page's scene: PowerPoint's file-access dialog whose Select
// button pulses, then a folder picker with the slide folder selected whose
// Grant Access button pulses, then the granted badge, with three phase dots
// below. While the step runs only the dialog and the picker alternate; once it
// succeeded the badge stays. The scene keeps its state across status changes:
// a new loop springs from whatever is on screen.

namespace vt {

// Where everything of the scene sits when the stage is `stage`.
struct FileAccessLayout {
    QRectF sceneArea;  // the room above the dots, between the paddings
    QRectF dots;
    // The file-access dialog.
    QRectF dialog;
    QRectF chip;
    OneLineText title;
    QRectF titleRect;
    QString messageText;
    QFont messageFont;
    QRectF message;
    QRectF selectButton;
    // The folder picker.
    QRectF picker;
    QPointF windowDots;
    QRectF list;
    std::array<QRectF, 3> rows;
    QRectF grantButton;
    // The granted badge.
    SceneSuccessBadgeLayout badge;
};
FileAccessLayout layoutFileAccess(const QRectF& stage);

class GuideFileAccessIllustration final : public GuideStatusScene {
public:
    // The raw value is the highlighted phase dot.
    enum class Phase { accessDialog = 0, folderPicker = 1, granted = 2 };

    static constexpr double kPaddingV = 18;       // above the scene and below the dots
    static constexpr double kDotsSpacing = 18;    // between the scene's room and the dots
    static constexpr double kSurfaceWidth = 238;  // the dialog and the picker
    static constexpr double kSurfacePadding = 13;
    static constexpr double kSurfaceRadius = 13;
    static constexpr double kSurfaceSpacing = 10;
    static constexpr double kChipSize = 26;
    static constexpr double kTitleSpacing = 8;
    static constexpr double kButtonTop = 2;
    static constexpr double kListPadding = 4, kListRadius = 8, kRowSpacing = 2;
    static constexpr double kRowPaddingH = 9, kRowPaddingV = 6, kRowItemSpacing = 7, kRowRadius = 5;
    static constexpr double kFolderSymbolSize = 13;
    static constexpr double kPlaceholderLabelWidth = 66, kPlaceholderLabelHeight = 7;

    // The loop's waits.
    static constexpr Seconds kDialogPulseWait = 1.0;
    static constexpr Seconds kPickerWait = 2.8;
    static constexpr Seconds kPickerPulseWait = 1.0;
    static constexpr Seconds kAfterPickerWait = 2.2;
    static constexpr Seconds kGrantedWait = 3.6;
    static Curve phaseSpring() { return Curve::spring(0.5, 1.0); }
    static Curve grantedSpring() { return Curve::spring(0.45, 1.0); }
    // Slides in from the trailing edge and out to the leading one, fading;
    // under reduce motion only the fades.
    static Transition sceneTransition(bool reduceMotion);

    struct ShownScene {
        Phase phase;
        TransitionEffect effect;
        bool removing;
    };
    struct Snapshot {
        Phase phase = Phase::accessDialog;
        double buttonPulse = 1;               // the prominent button's ring: 1 at rest
        std::array<double, 3> dots{1, 0, 0};  // how highlighted each dot is
        std::vector<ShownScene> scenes;       // bottom to top, the outgoing one first
    };

    // `wake` asks the host for frames after a change that starts a motion.
    GuideFileAccessIllustration(GuideClock& clock, std::function<void()> wake, GuideSetupStatus status);
    ~GuideFileAccessIllustration() override;

    Phase phase() const { return phase_; }
    Snapshot snapshot() const;

    // Draws the scene in `stage` (the whole panel) at the clock's now().
    void paint(QPainter& painter, const QRectF& stage, const GuideTheme& theme) override;
    bool isMoving() const override;
    QRectF movingArea(const QRectF& stage) const override;

private:
    GuideScript runPhaseLoop(GuideSetupStatus status, bool reduceMotion) override;
    void reduceMotionChanged() override;
    void setPhase(Phase phase);
    void pulseButton();

    Phase phase_ = Phase::accessDialog;
    Animated<double> buttonPulse_;
    std::array<Animated<double>, 3> dots_;
    // mutable: the slot drops finished removals when asked.
    mutable PresenceSlot<Phase> scenes_;
    // The dialog and the picker without their buttons (which pulse).
    std::array<GuideKeptPicture, 2> surfaces_;
};

const char* caseName(GuideFileAccessIllustration::Phase phase);

}  // namespace vt
