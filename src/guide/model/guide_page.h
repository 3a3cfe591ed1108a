#pragma once

#include <cstdint>

#include "core/types.h"

namespace vt {

// The guide's pages, in the order the user meets them.
enum class GuidePage : std::uint8_t {
    systemPermissions,   // Accessibility and Bluetooth
    presenterSelection,  // the choice of presenter application
    automation,          // the Automation consent for PowerPoint or Keynote
    slideImages,         // the one-time PowerPoint slide-image preflight
    onboarding,          // the completion page, pointing at the tray icon
};

// The state of one setup step.
enum class GuideSetupStatus : std::uint8_t {
    idle,       // not started, or reset by a page action
    running,    // the step's task is under way
    succeeded,  // finished without error (slide images: also stored as done earlier)
    failed,     // ended with an error other than cancellation
    skipped,    // the user skipped it (slide images only)
};

// The observable fields of GuideViewModel, named by its change signal.
enum class GuideField : std::uint8_t {
    permissionsGranted,
    accessibilityGranted,
    bluetoothGranted,
    currentPage,
    selectedPresenterApp,
    automationStatus,
    slideImageStatus,
    automationErrorMessage,
    slideImageErrorMessage,
    isOnboardingCompleted,
    accessibilityStep,
};

// For test output and logs: the enumerators' own names.
const char* caseName(GuidePage page);
const char* caseName(GuideSetupStatus status);
const char* caseName(GuideField field);

// The localisation key of the guide window's title while `page` shows.
const char* guideTitleKey(GuidePage page);

// The presenter's name as the guide shows it (plain text, not localised).
const char* guidePresenterDisplayName(PresenterAppType app);

}  // namespace vt
