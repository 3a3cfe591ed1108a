/*
 * Maps the state of input control to the text, button and action of one guide row. The route
 * decides first; only the portal route goes on to look at the request's progress. The result holds
 * views of string literals, so it stays valid after the state is gone.
 */
#include "guide/model/accessibility_step.h"

namespace vt {

namespace {

std::string_view askingDetail(DesktopKind desktop) {
    switch (desktop) {
        case DesktopKind::gnome: return "accessibility_step_portal_gnome";
        case DesktopKind::kde: return "accessibility_step_portal_kde";
        // A desktop without its own wording falls through to the general portal text.
        case DesktopKind::other: break;
    }
    return "accessibility_step_portal";
}

}  // namespace

AccessibilityStep accessibilityStepFor(const AccessibilityState& state) {
    using Action = AccessibilityStep::Action;
    switch (state.route) {
        case AccessibilityRoute::xtest: return {"permissions_step", "guide_open_settings", Action::openHelpPage, false};
        case AccessibilityRoute::unavailable:
            return {"accessibility_step_unavailable", "help", Action::openHelpPage, false};
        case AccessibilityRoute::remoteDesktopPortal: break;
    }
    // A permission that is not remembered adds the each-start notice to every portal step except
    // the granted one.
    const bool everyStart = !state.remembered;
    switch (state.request) {
        case AccessibilityRequest::notAsked:
            return {askingDetail(state.desktop), "guide_allow_input_control", Action::startPortalSession, everyStart};
        // The empty button key goes with Action::none, so no second session can be started from
        // this step while the dialog is open.
        case AccessibilityRequest::asking: return {"accessibility_step_portal_asking", "", Action::none, everyStart};
        case AccessibilityRequest::granted: return {"", "", Action::none, false};
        case AccessibilityRequest::refused:
            return {"accessibility_step_portal_refused", "guide_try_again", Action::startPortalSession, everyStart};
        case AccessibilityRequest::closed:
            return {"accessibility_step_portal_closed", "guide_try_again", Action::startPortalSession, everyStart};
        case AccessibilityRequest::failed:
            return {"accessibility_step_portal_failed", "guide_try_again", Action::startPortalSession, everyStart};
    }
    // Fallback for a request value not handled above: both keys are empty, though the action keeps
    // its default, openHelpPage.
    return {};
}

}  // namespace vt
