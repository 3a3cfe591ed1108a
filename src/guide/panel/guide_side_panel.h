#pragma once

#include <QWidget>

#include "guide/model/guide_clock.h"
#include "guide/panel/guide_side_background.h"
#include "guide/toolkit/guide_frame_driver.h"

namespace vt {

// The decorative panel at the left of the guide window: fixed width, full
// height, hidden from accessibility. It paints the side background and asks
// for frames only while it is visible and something on it moves.
class GuideSidePanel final : public QWidget {
public:
    static constexpr int kWidth = static_cast<int>(GuideSideBackground::kWidth);

    explicit GuideSidePanel(GuideClock& clock, QWidget* parent = nullptr,
                            GuideSceneFactory factory = GuideSceneFactory::standard());

    // Called by the guide window with the page's inputs on every change;
    // changes made inside withAnimation animate.
    void setInputs(const GuideSidePanelInputs& inputs);
    const GuideSidePanelInputs& inputs() const { return background_.inputs(); }

    GuideSideBackground& background() { return background_; }
    bool isDrawingFrames() const { return frames_.isSubscribed(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    GuideSideBackground background_;
    GuideFrameDriver frames_;
};

}  // namespace vt
