/*
 * Hosts one status scene in a widget of its own. The scene wakes the frame driver when a motion
 * starts, and the driver asks the scene whether it still moves. The first show starts the scene's
 * script and destruction ends it.
 */
#include "guide/panel/scenes/status_scene_view.h"

#include <QPainter>

#include "guide/panel/scenes/automation_consent_scene.h"
#include "guide/panel/scenes/file_access_scene.h"
#include "guide/toolkit/guide_blocks.h"

namespace vt {

// frames_ is declared before scene_, so it exists when make hands the scene its wake callback;
// scene_ is still null until make returns, hence the null test.
GuideStatusSceneView::GuideStatusSceneView(GuideClock& clock, const Make& make, bool reduceMotion, QWidget* parent)
    : QWidget(parent),
      reduceMotion_(reduceMotion),
      frames_(this, clock, [this] { return scene_ && scene_->isMoving(); }),
      scene_(make(clock, [this] { frames_.wake(); })) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

GuideStatusSceneView::~GuideStatusSceneView() { scene_->disappear(); }

void GuideStatusSceneView::setReduceMotion(bool reduceMotion) {
    // appear() overwrites the scene's setting with this one, so a change before the first show
    // must be kept here.
    reduceMotion_ = reduceMotion;
    scene_->setReduceMotion(reduceMotion);
    update();
}

void GuideStatusSceneView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Showing the widget again after hiding it skips appear(), leaving the script as it is.
    if (!appeared_) {
        appeared_ = true;
        scene_->appear(reduceMotion_);
    }
}

void GuideStatusSceneView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    scene_->paint(painter, QRectF(rect()), widgetTheme(*this, reduceMotion_));
}

std::unique_ptr<GuideStatusSceneView> makeAutomationConsentView(GuideClock& clock, std::string appName,
                                                                GuideSetupStatus status, bool reduceMotion,
                                                                QWidget* parent) {
    // Capturing by reference holds because the constructor calls the maker at once and doesn't
    // keep it.
    return std::make_unique<GuideStatusSceneView>(
        clock,
        [&](GuideClock& c, std::function<void()> wake) {
            return std::make_unique<GuideAutomationConsentIllustration>(c, std::move(wake), appName, status);
        },
        reduceMotion, parent);
}

std::unique_ptr<GuideStatusSceneView> makeFileAccessView(GuideClock& clock, GuideSetupStatus status,
                                                         bool reduceMotion, QWidget* parent) {
    return std::make_unique<GuideStatusSceneView>(
        clock,
        [&](GuideClock& c, std::function<void()> wake) {
            return std::make_unique<GuideFileAccessIllustration>(c, std::move(wake), status);
        },
        reduceMotion, parent);
}

}  // namespace vt
