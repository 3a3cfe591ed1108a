/*
 * Maps the guide's enumerators to fixed strings: names for logs and tests, title keys for the
 * localiser, and presenter names shown as they are. Each function is one switch with a return
 * after it for a value outside its list. The results are string literals, so callers may keep the
 * pointers and must not free them. No state is held, so the functions can be called in any order.
 */
#include "guide/model/guide_page.h"

namespace vt {

const char* caseName(GuidePage page) {
    switch (page) {
        case GuidePage::systemPermissions: return "systemPermissions";
        case GuidePage::presenterSelection: return "presenterSelection";
        case GuidePage::automation: return "automation";
        case GuidePage::slideImages: return "slideImages";
        case GuidePage::onboarding: return "onboarding";
    }
    // Reached only by a value that matches no enumerator, such as GuidePage cast from 9. The
    // switch has no default label, so a compiler that checks enum switches can warn when a new
    // page is not handled.
    return "systemPermissions";
}

const char* caseName(GuideSetupStatus status) {
    switch (status) {
        case GuideSetupStatus::idle: return "idle";
        case GuideSetupStatus::running: return "running";
        case GuideSetupStatus::succeeded: return "succeeded";
        case GuideSetupStatus::failed: return "failed";
        case GuideSetupStatus::skipped: return "skipped";
    }
    return "idle";
}

const char* caseName(GuideField field) {
    switch (field) {
        case GuideField::permissionsGranted: return "permissionsGranted";
        case GuideField::accessibilityGranted: return "accessibilityGranted";
        case GuideField::bluetoothGranted: return "bluetoothGranted";
        case GuideField::currentPage: return "currentPage";
        case GuideField::selectedPresenterApp: return "selectedPresenterApp";
        case GuideField::automationStatus: return "automationStatus";
        case GuideField::slideImageStatus: return "slideImageStatus";
        case GuideField::automationErrorMessage: return "automationErrorMessage";
        case GuideField::slideImageErrorMessage: return "slideImageErrorMessage";
        case GuideField::isOnboardingCompleted: return "isOnboardingCompleted";
        case GuideField::accessibilityStep: return "accessibilityStep";
    }
    // A number outside the enumeration also reads as currentPage in a log.
    return "currentPage";
}

const char* guideTitleKey(GuidePage page) {
    switch (page) {
        case GuidePage::systemPermissions: return "grant_permissions";
        case GuidePage::presenterSelection: return "guide_presenter_title";
        case GuidePage::automation: return "guide_automation_title";
        case GuidePage::slideImages: return "guide_slide_images_title";
        case GuidePage::onboarding: return "onboarding_title";
    }
    // Falls back to the permissions page, as caseName does for pages.
    return "grant_permissions";
}

const char* guidePresenterDisplayName(PresenterAppType app) {
    switch (app) {
        case PresenterAppType::powerPoint: return "Microsoft PowerPoint";
        case PresenterAppType::keynote: return "Keynote";
        case PresenterAppType::googleSlides: return "Google Slides";
    }
    return "Microsoft PowerPoint";
}

}  // namespace vt
