#pragma once

#include <QSizeF>
#include <array>
#include <memory>

#include "guide/panel/guide_scene.h"
#include "guide/toolkit/animated.h"
#include "guide/toolkit/guide_painting.h"
#include "guide/toolkit/guide_script.h"
#include "guide/toolkit/presence.h"

// The permissions page's scene: the input-control and Bluetooth privacy panes
// with the application dragged in and switched on, and the quit-and-reopen
// alert, in an endless cycle with phase dots. Under reduce motion the first
// pane stays, in its finished state.

namespace vt {

// A scene of a fixed size (from its content), drawn centred where it is put.
class GuideSizedScene : public GuideScene {
public:
    using GuideScene::GuideScene;
    virtual QSizeF size(const GuideTheme& theme) const = 0;

    // Paints the scene, its still part through a kept picture while its look
    // stays the same; `inMotion`: the whole scene is moving (a transition).
    void paintKept(QPainter& painter, const QRectF& area, const GuideTheme& theme, bool inMotion);
    int keptPictureDrawings() const { return picture_.drawings(); }
    // All the scene paints in `area`, its shadow and pulsing rings included.
    QRectF movingArea(const QRectF& area) const override;

protected:
    // The look of paintStill() at now() as numbers; empty: drawn every time.
    virtual GuideKeptPicture::Key stillKey() const { return {}; }
    // The scene without what moves on its own over it (paintOverlay()).
    virtual void paintStill(QPainter& painter, const QRectF& area, const GuideTheme& theme) {
        paint(painter, area, theme);
    }
    virtual void paintOverlay(QPainter& painter, const QRectF& area, const GuideTheme& theme) {
        (void)painter, (void)area, (void)theme;
    }

private:
    GuideKeptPicture picture_;
};

// ---- The privacy pane ----------------------------------------------------------

class GuidePermissionPaneIllustration final : public GuideSizedScene {
public:
    enum class Pane { accessibility, bluetooth };

    // The pane's own width and its dragged icon's start, from its landing point.
    static constexpr double kWidth = 254;
    static constexpr QPointF kDragStartOffset{150, 112};

    struct Snapshot {
        double dragProgress = 0;  // 0 at the start point, 1 on the slot
        double dragActive = 0;    // 0…1: tilted icon, highlighted slot
        double dropped = 0;       // 0…1: slot and icon gone, the application row shown
        double toggleOn = 0;      // 0…1
    };

    GuidePermissionPaneIllustration(GuideSceneContext context, Pane pane);
    ~GuidePermissionPaneIllustration() override;

    Pane pane() const { return pane_; }
    Snapshot snapshotAt(GuideClock::Duration at) const;

    void appear(bool reduceMotion) override;
    void disappear() override;
    void setReduceMotion(bool reduceMotion) override;
    void paint(QPainter& painter, const QRectF& rect, const GuideTheme& theme) override;
    bool isMoving() const override;
    QRectF movingArea(const QRectF& area) const override;
    QSizeF size(const GuideTheme& theme) const override;

protected:
    GuideKeptPicture::Key stillKey() const override;
    void paintStill(QPainter& painter, const QRectF& area, const GuideTheme& theme) override;
    // The dragged icon.
    void paintOverlay(QPainter& painter, const QRectF& area, const GuideTheme& theme) override;

private:
    GuideScript playDragSequence(bool reduceMotion);

    Pane pane_;
    Animated<double> dragProgress_;
    Animated<double> dragActive_;
    Animated<double> dropped_;
    Animated<double> toggleOn_;
    GuideScriptSlot<bool> script_;
};

// ---- The quit-and-reopen alert -----------------------------------------------------

class GuidePermissionRestartIllustration final : public GuideSizedScene {
public:
    static constexpr double kWidth = 238;

    struct Snapshot {
        double pulse = 1;    // the quit-and-reopen button's ring: 1 at rest
        double pressed = 0;  // 0…1
    };

    explicit GuidePermissionRestartIllustration(GuideSceneContext context);
    ~GuidePermissionRestartIllustration() override;

    Snapshot snapshotAt(GuideClock::Duration at) const;

    void appear(bool reduceMotion) override;
    void disappear() override;
    void setReduceMotion(bool reduceMotion) override;
    void paint(QPainter& painter, const QRectF& rect, const GuideTheme& theme) override;
    bool isMoving() const override;
    QRectF movingArea(const QRectF& area) const override;
    QSizeF size(const GuideTheme& theme) const override;

protected:
    GuideKeptPicture::Key stillKey() const override;
    void paintStill(QPainter& painter, const QRectF& area, const GuideTheme& theme) override;
    // The quit-and-reopen button.
    void paintOverlay(QPainter& painter, const QRectF& area, const GuideTheme& theme) override;

private:
    GuideScript playRestartPress(bool reduceMotion);

    Animated<double> restartPulse_;
    Animated<double> restartPressed_;
    GuideScriptSlot<bool> script_;
};

// ---- The cycle ---------------------------------------------------------------------------

class GuideSystemPermissionsIllustration final : public GuideScene {
public:
    enum class Phase { accessibility = 0, bluetooth = 1, restart = 2 };

    // Time on screen of each phase, and the spring of every phase change.
    static constexpr Seconds kPaneDuration = 5.0;
    static constexpr Seconds kRestartDuration = 4.6;
    static Curve phaseSpring() { return Curve::spring(0.5, 1.0); }
    static Transition sceneTransition(bool reduceMotion);

    explicit GuideSystemPermissionsIllustration(GuideSceneContext context);
    ~GuideSystemPermissionsIllustration() override;

    Phase phase() const { return phase_; }
    // The scene of the current phase (the incoming one during a change).
    GuideSizedScene* phaseScene();
    std::size_t scenesOnScreen() { return scenes_.size(); }
    // How highlighted each phase dot is at `at` (0…1).
    std::array<double, 3> dotSelectionAt(GuideClock::Duration at) const;

    void appear(bool reduceMotion) override;
    void disappear() override;
    void setReduceMotion(bool reduceMotion) override;
    void paint(QPainter& painter, const QRectF& rect, const GuideTheme& theme) override;
    bool isMoving() const override;
    QRectF movingArea(const QRectF& rect) const override;

private:
    GuideScript runPhaseLoop(bool reduceMotion);
    void setPhase(Phase phase);
    std::unique_ptr<GuideSizedScene> makeScene(Phase phase);

    GuideSceneContext context_;
    bool reduceMotion_ = false;
    bool onScreen_ = false;
    Phase phase_ = Phase::accessibility;
    // mutable: the slot drops finished removals when asked.
    mutable PresenceSlot<std::unique_ptr<GuideSizedScene>> scenes_;
    std::array<Animated<double>, 3> dots_;
    GuideScriptSlot<bool> script_;
};

}  // namespace vt
