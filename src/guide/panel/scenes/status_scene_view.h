#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "guide/model/guide_clock.h"
#include "guide/panel/scenes/status_scene.h"
#include "guide/toolkit/guide_frame_driver.h"

namespace vt {

// A widget that shows one status scene on its own (the side panel's stage
// hosts them otherwise): the scene's script starts at the first show and ends
// with the widget; frames run only while the widget is visible and the scene
// moves.
class GuideStatusSceneView final : public QWidget {
public:
    using Make = std::function<std::unique_ptr<GuideStatusScene>(GuideClock&, std::function<void()> wake)>;

    GuideStatusSceneView(GuideClock& clock, const Make& make, bool reduceMotion, QWidget* parent = nullptr);
    ~GuideStatusSceneView() override;

    GuideStatusScene& scene() const { return *scene_; }
    void setStatus(GuideSetupStatus status) { scene_->setStatus(status); }
    void setReduceMotion(bool reduceMotion);
    QSize sizeHint() const override { return {360, 600}; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool reduceMotion_;
    bool appeared_ = false;
    GuideFrameDriver frames_;
    std::unique_ptr<GuideStatusScene> scene_;
};

// The automation page's scene for `appName`, in a widget of its own.
std::unique_ptr<GuideStatusSceneView> makeAutomationConsentView(GuideClock& clock, std::string appName,
                                                                GuideSetupStatus status, bool reduceMotion,
                                                                QWidget* parent = nullptr);
// The slide-image page's scene, in a widget of its own.
std::unique_ptr<GuideStatusSceneView> makeFileAccessView(GuideClock& clock, GuideSetupStatus status,
                                                         bool reduceMotion, QWidget* parent = nullptr);

}  // namespace vt
