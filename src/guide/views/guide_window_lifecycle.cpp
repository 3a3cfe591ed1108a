/*
 * Two one-way flags reduce the window's show, close and destruction to at most one appear call and
 * one later disappear call on the model.
 */
#include "guide/views/guide_window_lifecycle.h"

#include <QCloseEvent>
#include <QShowEvent>

#include "guide/model/guide_view_model.h"

namespace vt {

GuideWindowLifecycle::~GuideWindowLifecycle() { disappear(); }

void GuideWindowLifecycle::shown(const QShowEvent& event) {
    if (event.spontaneous() || appeared_) return;
    appeared_ = true;
    model_->guideDidAppear();
}

void GuideWindowLifecycle::closed(const QCloseEvent& event) {
    if (event.isAccepted()) disappear();
}

void GuideWindowLifecycle::disappear() {
    // A window destroyed before its first show reports nothing.
    if (!appeared_ || disappeared_) return;
    disappeared_ = true;
    model_->guideDidDisappear();
}

}  // namespace vt
