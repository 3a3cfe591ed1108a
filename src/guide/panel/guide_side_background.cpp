/*
 * Draws the guide window's side panel: an ambient gradient with either the illustration stage or
 * the presenter backdrop over it. New inputs change the current layer in place when it is of the
 * right kind, and otherwise fade in a new layer while the old one fades out. The stage does the
 * same one level down, swapping scenes by identity. A scene is told to disappear before it is
 * replaced, so its scripts have ended while it is still painted. Still layers come from cached
 * pixmaps, and isMoving and movingArea tell the caller whether to ask for frames and what to
 * repaint.
 */
#include "guide/panel/guide_side_background.h"

#include <QPainter>

#include "guide/toolkit/guide_painting.h"

namespace vt {

namespace {

// A gradient from `from` at `start` to clear at `end`.
QLinearGradient fadeToClear(QPointF start, QPointF end, const QColor& from) {
    // Past the end point the gradient stays clear, so filling the whole panel with it tints only
    // the side near the start.
    QLinearGradient g(start, end);
    g.setColorAt(0, from);
    g.setColorAt(1, withOpacity(from, 0));
    return g;
}

// A painter without a device counts as ratio 1.
qreal pixelRatio(const QPainter& p) { return p.device() ? p.device()->devicePixelRatioF() : 1.0; }

// Paints `draw` once into a pixmap of `size` and keeps it while the key holds:
// the panel's still layers are drawn again on every frame of a scene.
// An opaque picture (`opaque`) is copied, not blended, onto the panel.
template <class Draw>
void paintCached(QPainter& p, const QRectF& rect, QPixmap& cache, std::tuple<QSizeF, GuideColorScheme, qreal>& key,
                 GuideColorScheme scheme, bool opaque, Draw&& draw) {
    // The pixel ratio is part of the key, so moving to a screen of another density renders again.
    // The position is not, because the picture is drawn from (0, 0) and placed afterwards.
    const qreal ratio = pixelRatio(p);
    const auto wanted = std::make_tuple(rect.size(), scheme, ratio);
    if (cache.isNull() || key != wanted) {
        // Sized in device pixels: 400 by 600 at ratio 2 gives 800 by 1200. With the ratio set on
        // the pixmap, the callback still draws in logical units.
        cache = QPixmap((rect.size() * ratio).toSize());
        cache.setDevicePixelRatio(ratio);
        // An opaque picture must be covered completely by the callback, or black shows through.
        cache.fill(opaque ? Qt::black : Qt::transparent);
        QPainter cp(&cache);
        cp.setRenderHint(QPainter::Antialiasing);
        draw(cp, QRectF(QPointF(0, 0), rect.size()));
        key = wanted;
    }
    p.drawPixmap(rect.topLeft(), cache);
}

}  // namespace

// ---- Ambient background ----------------------------------------------------

void paintGuideAmbientBackground(QPainter& p, const QRectF& r, const GuideTheme& theme) {
    using P = GuideIllustrationPalette;
    const QPointF centre = r.center();
    if (theme.isDark()) {
        QLinearGradient base(r.topLeft(), r.bottomRight());
        base.setColorAt(0, P::emberBrown());
        base.setColorAt(1, P::nightBlack());
        p.fillRect(r, base);
        p.fillRect(r, fadeToClear(r.topRight(), centre, withOpacity(P::crimson(), 0.18)));
    } else {
        p.fillRect(r, theme.colors().windowBackground);
        p.fillRect(r, fadeToClear(r.topLeft(), centre, withOpacity(P::warmOrange(), 0.14)));
        p.fillRect(r, fadeToClear(r.bottomRight(), centre, withOpacity(P::crimson(), 0.10)));
    }
}

// ---- Stage ---------------------------------------------------------------------

std::array<GuideGlow, 2> stageGlows(const QRectF& r, GuideColorScheme scheme) {
    const bool dark = scheme == GuideColorScheme::Dark;
    const double w = r.width(), h = r.height();
    auto centred = [&](double width, double height, double dy) {
        return QRectF(r.center().x() - width / 2, r.center().y() - height / 2 + dy, width, height);
    };
    return {{
        {centred(w * 0.92, h * 0.40, h * 0.02), withOpacity(GuideIllustrationPalette::warmOrange(), dark ? 0.20 : 0.11),
         dark ? 44.0 : 56.0},
        {centred(w * 0.74, h * 0.30, h * -0.05), withOpacity(Qt::white, dark ? 0.07 : 0.40), dark ? 40.0 : 52.0},
    }};
}

Transition GuideIllustrationStage::sceneTransition(bool reduceMotion) {
    return Transition::opacity().combined(Transition::scale(0.98)).reducedMotion(reduceMotion);
}

GuideIllustrationStage::GuideIllustrationStage(GuideClock& clock, GuideSceneFactory factory, std::function<void()> wake,
                                               bool reduceMotion)
    : clock_(&clock), factory_(std::move(factory)), wake_(std::move(wake)), reduceMotion_(reduceMotion), slot_(clock) {}

// Ends the current scene's scripts while the stage's members still exist.
GuideIllustrationStage::~GuideIllustrationStage() { leave(); }

void GuideIllustrationStage::setIllustration(const std::optional<GuideIllustration>& illustration) {
    // A stage that has left is only fading out and must not start another scene.
    if (left_) return;
    std::optional<std::string> identity;
    if (illustration) identity = illustration->identity();
    // Compared before the old value is overwritten; the identity alone would miss a change of
    // status.
    const bool changed = illustration != illustration_;
    illustration_ = illustration;
    // Same identity: a new status for "automation-X" goes to the running scene, while another
    // application name falls through and builds a new one.
    if (identity == identity_) {
        if (auto* scene = this->scene(); scene && illustration && changed) scene->update(*illustration);
        return;
    }
    identity_ = identity;
    // Two checks, because the slot can be empty or can hold a null scene for a case without a
    // maker.
    if (auto* current = slot_.current(); current && *current) (*current)->disappear();
    if (!illustration) {
        slot_.clear();
    } else {
        auto scene = factory_.make(*illustration, GuideSceneContext{clock_, wake_});
        // The pointer is taken before ownership moves to the slot, so the scene can be started
        // once it is in place.
        GuideScene* raw = scene.get();
        slot_.show(std::move(scene), sceneTransition(reduceMotion_));
        if (raw) raw->appear(reduceMotion_);
    }
    if (wake_) wake_();
}

void GuideIllustrationStage::setReduceMotion(bool reduceMotion) {
    if (reduceMotion == reduceMotion_) return;
    reduceMotion_ = reduceMotion;
    // The scene on show entered with the old setting's transition, so that is replaced too.
    slot_.setCurrentTransition(sceneTransition(reduceMotion));
    if (auto* scene = this->scene(); scene && !left_) scene->setReduceMotion(reduceMotion);
    if (wake_) wake_();
}

// Can be called repeatedly: the panel calls it when it replaces the stage, and the destructor
// calls it again. The scene stays in the slot so that it can be painted during the fade.
void GuideIllustrationStage::leave() {
    if (left_) return;
    left_ = true;
    if (auto* scene = this->scene()) scene->disappear();
}

GuideScene* GuideIllustrationStage::scene() {
    auto* current = slot_.current();
    return current ? current->get() : nullptr;
}

void GuideIllustrationStage::paint(QPainter& p, const QRectF& rect, const GuideTheme& theme) {
    paintGlows(p, rect, theme);
    paintScenes(p, rect, theme);
}

void GuideIllustrationStage::paintGlows(QPainter& p, const QRectF& rect, const GuideTheme& theme) {
    paintCached(p, rect, glows_, glowsKey_, theme.scheme, false, [&](QPainter& cp, const QRectF& local) {
        for (const auto& glow : stageGlows(local, theme.scheme))
            paintBlurredShape(cp, BlurShape::Ellipse, glow.rect, 0, glow.color, glow.blurRadius);
    });
}

// Goes through the scenes still fading out as well as the current one; each gets its own
// transition effect, undone by the restore.
void GuideIllustrationStage::paintScenes(QPainter& p, const QRectF& rect, const GuideTheme& theme) {
    for (const auto& shown : slot_.shown()) {
        if (!*shown.item) continue;
        p.save();
        applyTransitionEffect(p, shown.effect, rect);
        (*shown.item)->paint(p, rect, theme);
        p.restore();
    }
}

bool GuideIllustrationStage::isMoving() {
    if (slot_.isAnimating()) return true;
    for (const auto& shown : slot_.shown())
        if (*shown.item && (*shown.item)->isMoving()) return true;
    return false;
}

// A running transition affects the scene as a whole, so the full rectangle is repainted. Otherwise
// the areas of the moving scenes are united, which leaves an empty rectangle when nothing moves.
QRectF GuideIllustrationStage::movingArea(const QRectF& rect) {
    if (slot_.isAnimating()) return rect;
    QRectF area;
    for (const auto& shown : slot_.shown())
        if (*shown.item && (*shown.item)->isMoving()) area |= (*shown.item)->movingArea(rect);
    return area;
}

// ---- The panel -------------------------------------------------------------------

QRectF GuideSideBackground::backdropFrame(const QRectF& panel) {
    // Both sides follow the panel's width: a panel 400 wide gives a frame of 356 by 332 whatever
    // its height.
    const double w = panel.width() * 0.89, h = panel.width() * 0.83;
    return QRectF(panel.center().x() - w / 2, panel.center().y() - h / 2, w, h);
}

GuideSideBackground::GuideSideBackground(GuideClock& clock, std::function<void()> wake, GuideSceneFactory factory)
    : clock_(&clock), wake_(std::move(wake)), factory_(std::move(factory)), layers_(clock) {}

GuideSideBackground::~GuideSideBackground() {
    if (auto* s = stage()) s->leave();
}

GuideIllustrationStage* GuideSideBackground::stage() {
    auto* layer = layers_.current();
    return layer ? layer->stage.get() : nullptr;
}

GuidePresenterAppBackdrop* GuideSideBackground::backdrop() {
    auto* layer = layers_.current();
    return layer ? layer->backdrop.get() : nullptr;
}

void GuideSideBackground::setInputs(const GuideSidePanelInputs& inputs) {
    // The first call goes through even if its inputs equal the initial ones, since no layer exists
    // yet.
    if (started_ && inputs == inputs_) return;
    started_ = true;
    inputs_ = inputs;
    // The swap between backdrop and stage fades in the change's animation.
    const Transition swap = Transition::opacity();
    if (inputs.presenterApp) {
        if (auto* b = backdrop()) {
            // The scheme comes first so that the accent springs towards the new application's
            // colour in the new scheme. In the other order, setting the scheme would cut that
            // motion short.
            b->setColorScheme(inputs.colorScheme);
            b->setApp(*inputs.presenterApp);
        } else {
            // Stops the stage's scripts before it becomes the outgoing layer.
            if (auto* s = stage()) s->leave();
            layers_.show(Layer{nullptr, std::make_unique<GuidePresenterAppBackdrop>(*clock_, *inputs.presenterApp,
                                                                                    inputs.colorScheme)},
                         swap);
        }
    } else {
        if (auto* s = stage()) {
            // Set before the illustration, so that a scene built by the next call appears with the
            // new setting.
            s->setReduceMotion(inputs.reduceMotion);
            s->setIllustration(inputs.illustration);
        } else {
            auto fresh = std::make_unique<GuideIllustrationStage>(*clock_, factory_, wake_, inputs.reduceMotion);
            auto* raw = fresh.get();
            layers_.show(Layer{std::move(fresh), nullptr}, swap);
            raw->setIllustration(inputs.illustration);
        }
    }
    if (wake_) wake_();
}

void GuideSideBackground::paint(QPainter& p, const QRectF& rect) {
    const GuideTheme theme = this->theme();
    p.save();
    p.setClipRect(rect);
    p.setRenderHint(QPainter::Antialiasing);
    const auto shownLayers = layers_.shown();
    // The shortcut needs exactly one layer, a stage, at full opacity. During a swap the glows must
    // fade with their layer while the ambient background stays solid, so they cannot share a
    // picture.
    if (shownLayers.size() == 1 && shownLayers.front().item->stage && shownLayers.front().effect.opacity == 1) {
        // The stage alone and settled: the background and its glows are one
        // opaque picture, copied on each frame under the scene.
        auto& stage = *shownLayers.front().item->stage;
        paintCached(p, rect, stageBackground_, stageBackgroundKey_, theme.scheme, true,
                    [&](QPainter& cp, const QRectF& local) {
                        paintGuideAmbientBackground(cp, local, theme);
                        stage.paintGlows(cp, local, theme);
                    });
        stage.paintScenes(p, rect, theme);
        p.restore();
        return;
    }
    paintCached(p, rect, ambient_, ambientKey_, theme.scheme, false,
                [&](QPainter& cp, const QRectF& local) { paintGuideAmbientBackground(cp, local, theme); });
    for (const auto& shown : shownLayers) {
        p.save();
        // Multiplied, so the layer's fade adds to any opacity the caller has set.
        p.setOpacity(p.opacity() * shown.effect.opacity);
        if (shown.item->stage) shown.item->stage->paint(p, rect, theme);
        if (shown.item->backdrop) shown.item->backdrop->paint(p, backdropFrame(rect), theme);
        p.restore();
    }
    p.restore();
}

bool GuideSideBackground::isMoving() {
    if (layers_.isAnimating()) return true;
    for (const auto& shown : layers_.shown()) {
        if (shown.item->stage && shown.item->stage->isMoving()) return true;
        if (shown.item->backdrop && shown.item->backdrop->isMoving()) return true;
    }
    return false;
}

QRectF GuideSideBackground::movingArea(const QRectF& rect) {
    if (layers_.isAnimating()) return rect;
    QRectF area;
    for (const auto& shown : layers_.shown()) {
        if (shown.item->stage) area |= shown.item->stage->movingArea(rect);
        // The accent colours the glows and the card alike, so a moving backdrop repaints the whole
        // panel.
        if (shown.item->backdrop && shown.item->backdrop->isMoving()) area |= rect;
    }
    return area;
}

}  // namespace vt
