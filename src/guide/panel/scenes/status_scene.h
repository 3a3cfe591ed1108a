#pragma once

#include <functional>
#include <string>

#include "guide/model/guide_clock.h"
#include "guide/model/guide_page.h"
#include "guide/panel/guide_scene.h"
#include "guide/toolkit/guide_script.h"

namespace vt {

// A scene that follows the status of a setup step with one script, keyed by
// that status and the reduce-motion setting: while the scene shows, a change
// of either cancels the running script and starts a new one, which begins from
// whatever the last one left on screen. Removal ends the script at once.
// On the stage, a status change of the same illustration arrives as update().
class GuideStatusScene : public GuideScene {
public:
    // `wake` asks the host for frames after a change that starts a motion.
    GuideStatusScene(GuideClock& clock, std::function<void()> wake, GuideSetupStatus status)
        : GuideScene(GuideSceneContext{&clock, std::move(wake)}), status_(status), script_(clock) {}

    GuideSetupStatus status() const { return status_; }
    bool reduceMotion() const { return reduceMotion_; }

    void appear(bool reduceMotion) final {
        shown_ = true;
        setReduceMotion(reduceMotion);
    }
    void disappear() final {
        shown_ = false;
        script_.cancel();
    }
    void setReduceMotion(bool reduceMotion) final {
        reduceMotion_ = reduceMotion;
        reduceMotionChanged();
        restart();
    }
    void update(const GuideIllustration& illustration) final { setStatus(illustration.status); }
    void setStatus(GuideSetupStatus status) {
        status_ = status;
        restart();
    }

protected:
    virtual GuideScript runPhaseLoop(GuideSetupStatus status, bool reduceMotion) = 0;
    // Before the script restarts with a new setting.
    virtual void reduceMotionChanged() {}

private:
    void restart() {
        if (!shown_) return;
        const std::string key = std::string(caseName(status_)) + (reduceMotion_ ? "-true" : "-false");
        script_.run(
            key, [this, status = status_, reduceMotion = reduceMotion_] { return runPhaseLoop(status, reduceMotion); });
        wake();
    }

    GuideSetupStatus status_;
    bool reduceMotion_ = false;
    bool shown_ = false;
    GuideScriptSlot<std::string> script_;
};

}  // namespace vt
