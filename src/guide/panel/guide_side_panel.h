#pragma once

#include <QWidget>
#include <optional>

#include "core/types.h"
#include "guide/panel/guide_illustration.h"
#include "guide/toolkit/guide_theme.h"

namespace vt {

// What the side panel shows: a scene, or on the presenter page the chosen
// application's backdrop (then the illustration is not looked at), drawn for
// the colour scheme and the reduce-motion setting of the window.
struct GuideSidePanelInputs {
    std::optional<GuideIllustration> illustration;
    std::optional<PresenterAppType> presenterApp;
    bool reduceMotion = false;
    GuideColorScheme colorScheme = GuideColorScheme::Light;
    friend bool operator==(const GuideSidePanelInputs&, const GuideSidePanelInputs&) = default;
};

// The decorative panel at the left of the guide window: fixed width, full
// height, hidden from accessibility. It draws the soft ambient background;
// the scenes are drawn over it.
class GuideSidePanel : public QWidget {
    Q_OBJECT

  public:
    // The guide window's panel width.
    static constexpr int kWidth = 360;

    explicit GuideSidePanel(QWidget* parent = nullptr);

    // Called by the guide window with the page's inputs on every change;
    // changes arriving inside an animation transaction may animate.
    void setInputs(const GuideSidePanelInputs& inputs);
    const GuideSidePanelInputs& inputs() const { return inputs_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    GuideSidePanelInputs inputs_;
};

}  // namespace vt
