#pragma once

#include <QPainter>
#include <QRectF>
#include <functional>
#include <string>

#include "guide/model/guide_clock.h"
#include "guide/model/guide_page.h"
#include "guide/toolkit/guide_script.h"
#include "guide/toolkit/guide_theme.h"

namespace vt {

// A scene that follows the status of a setup step with one script, keyed by
// that status and the reduce-motion setting: while the scene shows, a change
// of either cancels the running script and starts a new one, which begins from
// whatever the last one left on screen. Removal ends the script at once.
class GuideStatusScene {
public:
    // `wake` asks the host for frames after a change that starts a motion.
    GuideStatusScene(GuideClock& clock, std::function<void()> wake, GuideSetupStatus status)
        : clock_(&clock), wake_(std::move(wake)), status_(status), script_(clock) {}
    virtual ~GuideStatusScene() = default;
    GuideStatusScene(const GuideStatusScene&) = delete;
    GuideStatusScene& operator=(const GuideStatusScene&) = delete;

    GuideSetupStatus status() const { return status_; }
    bool reduceMotion() const { return reduceMotion_; }

    void appear(bool reduceMotion) {
        shown_ = true;
        setReduceMotion(reduceMotion);
    }
    void disappear() {
        shown_ = false;
        script_.cancel();
    }
    void setReduceMotion(bool reduceMotion) {
        reduceMotion_ = reduceMotion;
        reduceMotionChanged();
        restart();
    }
    void setStatus(GuideSetupStatus status) {
        status_ = status;
        restart();
    }

    // Draws the scene in `stage` (the whole panel) at the clock's now().
    virtual void paint(QPainter& painter, const QRectF& stage, const GuideTheme& theme) const = 0;
    // Whether anything of it moves at now(), so frames are needed.
    virtual bool isMoving() const = 0;

protected:
    virtual GuideScript runPhaseLoop(GuideSetupStatus status, bool reduceMotion) = 0;
    // Before the script restarts with a new setting.
    virtual void reduceMotionChanged() {}
    GuideClock& clock() const { return *clock_; }
    void wake() const {
        if (wake_) wake_();
    }

private:
    void restart() {
        if (!shown_) return;
        const std::string key = std::string(caseName(status_)) + (reduceMotion_ ? "-true" : "-false");
        script_.run(key, [this, status = status_, reduceMotion = reduceMotion_] {
            return runPhaseLoop(status, reduceMotion);
        });
        wake();
    }

    GuideClock* clock_;
    std::function<void()> wake_;
    GuideSetupStatus status_;
    bool reduceMotion_ = false;
    bool shown_ = false;
    GuideScriptSlot<std::string> script_;
};

}  // namespace vt
