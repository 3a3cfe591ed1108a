#pragma once

#include <QPixmap>
#include <QRectF>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/types.h"
#include "guide/model/guide_clock.h"
#include "guide/panel/guide_illustration.h"
#include "guide/panel/guide_presenter_backdrop.h"
#include "guide/panel/guide_scene.h"
#include "guide/toolkit/guide_theme.h"
#include "guide/toolkit/presence.h"

// The side panel of the guide window: a soft ambient background, and over it
// either the stage (two glows and the page's animated scene) or, on the
// presenter page, the chosen application's backdrop. Plain objects painted by
// the panel widget; everything moving is a value on the guide clock.

namespace vt {

// ---- Ambient background ----------------------------------------------------

// The panel's bottom layers, filling `rect`.
void paintGuideAmbientBackground(QPainter& painter, const QRectF& rect, const GuideTheme& theme);

// ---- Stage ---------------------------------------------------------------------

// One blurred glow of the stage: an ellipse in `rect` (offset included).
struct GuideGlow {
    QRectF rect;
    QColor color;
    double blurRadius = 0;
};
// The stage's two glows for a stage filling `rect`, bottom first.
std::array<GuideGlow, 2> stageGlows(const QRectF& rect, GuideColorScheme scheme);

// Shows one scene at a time and replaces it only when the illustration's
// identity changes; a status change reaches the scene on screen. Scene changes
// fade and scale from 0.98 in whatever animation the change carries
// (withAnimation), a plain fade under reduce motion.
class GuideIllustrationStage {
public:
    GuideIllustrationStage(GuideClock& clock, GuideSceneFactory factory, std::function<void()> wake, bool reduceMotion);
    ~GuideIllustrationStage();
    GuideIllustrationStage(const GuideIllustrationStage&) = delete;
    GuideIllustrationStage& operator=(const GuideIllustrationStage&) = delete;

    static Transition sceneTransition(bool reduceMotion);

    void setIllustration(const std::optional<GuideIllustration>& illustration);
    void setReduceMotion(bool reduceMotion);
    // The stage itself goes away (the backdrop replaces it): its scene's script ends.
    void leave();

    // The scene on screen for the current illustration (none for nil, or for
    // a case without a scene), and its identity.
    GuideScene* scene();
    const std::optional<std::string>& identity() const { return identity_; }
    // Scenes drawn now, outgoing ones included.
    std::size_t scenesOnScreen() { return slot_.size(); }

    void paint(QPainter& painter, const QRectF& rect, const GuideTheme& theme);
    // paint() in its two layers: the glows, and the scenes over them.
    void paintGlows(QPainter& painter, const QRectF& rect, const GuideTheme& theme);
    void paintScenes(QPainter& painter, const QRectF& rect, const GuideTheme& theme);
    bool isMoving();
    // The part of `rect` that moves now (empty when nothing does).
    QRectF movingArea(const QRectF& rect);

private:
    GuideClock* clock_;
    GuideSceneFactory factory_;
    std::function<void()> wake_;
    bool reduceMotion_;
    bool left_ = false;
    std::optional<std::string> identity_;
    std::optional<GuideIllustration> illustration_;
    // Null items stand for an identity without a scene.
    PresenceSlot<std::unique_ptr<GuideScene>> slot_;
    // The glows for the last size, scheme and pixel ratio.
    QPixmap glows_;
    std::tuple<QSizeF, GuideColorScheme, qreal> glowsKey_{};
};

// ---- The panel -------------------------------------------------------------------

// What the guide window hands the panel for its page.
struct GuideSidePanelInputs {
    std::optional<GuideIllustration> illustration;
    // When set, the backdrop of this application shows and the illustration is not looked at.
    std::optional<PresenterAppType> presenterApp;
    bool reduceMotion = false;
    GuideColorScheme colorScheme = GuideColorScheme::Light;
    friend bool operator==(const GuideSidePanelInputs&, const GuideSidePanelInputs&) = default;
};

class GuideSideBackground {
public:
    // The guide window's panel width.
    static constexpr double kWidth = 360;
    // The backdrop's frame: width × 0.89 by width × 0.83, centred (the
    // panel's height plays no part).
    static QRectF backdropFrame(const QRectF& panel);

    GuideSideBackground(GuideClock& clock, std::function<void()> wake,
                        GuideSceneFactory factory = GuideSceneFactory::standard());
    ~GuideSideBackground();

    // Changes made inside withAnimation animate the swap between backdrop and
    // stage and the stage's scene change; others take effect at once.
    void setInputs(const GuideSidePanelInputs& inputs);
    const GuideSidePanelInputs& inputs() const { return inputs_; }

    // The layer on screen now (the outgoing one during a swap is not counted).
    GuideIllustrationStage* stage();
    GuidePresenterAppBackdrop* backdrop();

    void paint(QPainter& painter, const QRectF& rect);
    bool isMoving();
    // The part of the panel `rect` that moves now (empty when nothing does).
    QRectF movingArea(const QRectF& rect);

private:
    struct Layer {
        std::unique_ptr<GuideIllustrationStage> stage;
        std::unique_ptr<GuidePresenterAppBackdrop> backdrop;
    };
    GuideTheme theme() const { return {inputs_.colorScheme, inputs_.reduceMotion}; }

    GuideClock* clock_;
    std::function<void()> wake_;
    GuideSceneFactory factory_;
    GuideSidePanelInputs inputs_;
    bool started_ = false;
    PresenceSlot<Layer> layers_;
    QPixmap ambient_;
    std::tuple<QSizeF, GuideColorScheme, qreal> ambientKey_{};
    // The ambient background with the stage's glows, while the stage shows alone.
    QPixmap stageBackground_;
    std::tuple<QSizeF, GuideColorScheme, qreal> stageBackgroundKey_{};
};

}  // namespace vt
