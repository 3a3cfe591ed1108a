#pragma once

#include <QPainter>
#include <QRectF>
#include <array>
#include <functional>
#include <memory>

#include "guide/model/guide_clock.h"
#include "guide/panel/guide_illustration.h"
#include "guide/toolkit/guide_theme.h"

namespace vt {

// What a scene of the side panel's stage is given when it is built: the
// guide clock its values and scripts run on, and a call that asks the panel
// for frames (a script calls it after every change that starts a motion, since
// frames stop while nothing moves).
struct GuideSceneContext {
    GuideClock* clock = nullptr;
    std::function<void()> wake;
};

// One animated scene of the stage. The stage builds one per illustration
// identity and keeps it while only the illustration's status changes, so the
// scene's state and running script carry on; another identity builds a new
// scene, which starts from its initial state. Main thread only.
//
// Life of a scene: built (initial state, nothing running) → appear() (its
// scripts start) → update()/setReduceMotion() any number of times →
// disappear() (its scripts end at once; it may still be painted while it fades
// out, but nothing in it changes any more).
class GuideScene {
public:
    explicit GuideScene(GuideSceneContext context) : context_(std::move(context)) {}
    virtual ~GuideScene() = default;
    GuideScene(const GuideScene&) = delete;
    GuideScene& operator=(const GuideScene&) = delete;

    virtual void appear(bool reduceMotion) = 0;
    virtual void disappear() = 0;
    // The desktop's reduce-motion setting changed while the scene shows.
    virtual void setReduceMotion(bool reduceMotion) = 0;
    // The same identity with new values (a status change).
    virtual void update(const GuideIllustration& illustration) { (void)illustration; }
    // Draws the scene centred in `rect` (the whole stage) at the clock's now().
    virtual void paint(QPainter& painter, const QRectF& rect, const GuideTheme& theme) = 0;
    // Whether anything of the scene moves at now(), so frames are needed.
    virtual bool isMoving() const = 0;
    // Where it moves when painted in `rect`: frames repaint only that part.
    virtual QRectF movingArea(const QRectF& rect) const { return rect; }

protected:
    GuideClock& clock() const { return *context_.clock; }
    void wake() const {
        if (context_.wake) context_.wake();
    }

private:
    GuideSceneContext context_;
};

// Builds the scene of an illustration; the stage asks it only when the
// illustration's identity changes. One maker per case; a case without a maker
// shows no scene (only the glows).
class GuideSceneFactory {
public:
    using Maker = std::function<std::unique_ptr<GuideScene>(const GuideIllustration&, const GuideSceneContext&)>;

    // The application's scenes.
    static GuideSceneFactory standard();

    void set(GuideIllustration::Case kind, Maker maker) { makers_[static_cast<std::size_t>(kind)] = std::move(maker); }
    std::unique_ptr<GuideScene> make(const GuideIllustration& illustration, const GuideSceneContext& context) const {
        const auto& maker = makers_[static_cast<std::size_t>(illustration.kind)];
        return maker ? maker(illustration, context) : nullptr;
    }

private:
    std::array<Maker, 4> makers_;
};

}  // namespace vt
