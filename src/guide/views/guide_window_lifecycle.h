#pragma once

#include <memory>

class QCloseEvent;
class QShowEvent;

namespace vt {

class GuideViewModel;

// Tells the guide model when its window appears and disappears: it has
// appeared at the window's first show that the application makes (not one the
// window system sends, such as a restore), and has disappeared at an accepted
// close or at the window's destruction, whichever comes first. Minimising is
// neither. The window calls it from its own event handlers.
class GuideWindowLifecycle {
public:
    explicit GuideWindowLifecycle(std::shared_ptr<GuideViewModel> model) : model_(std::move(model)) {}
    ~GuideWindowLifecycle();  // the destruction counts as a disappearance
    GuideWindowLifecycle(const GuideWindowLifecycle&) = delete;
    GuideWindowLifecycle& operator=(const GuideWindowLifecycle&) = delete;

    void shown(const QShowEvent& event);
    // After the window's close handling: only an accepted close counts.
    void closed(const QCloseEvent& event);

private:
    void disappear();

    std::shared_ptr<GuideViewModel> model_;
    bool appeared_ = false;
    bool disappeared_ = false;
};

}  // namespace vt
