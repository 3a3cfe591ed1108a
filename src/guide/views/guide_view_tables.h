#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/types.h"
#include "guide/model/accessibility_step.h"
#include "guide/model/guide_page.h"
#include "guide/panel/guide_illustration.h"
#include "guide/toolkit/curve.h"

namespace vt {

class GuideViewModel;

// Everything of the model the window shows, read at once, so that a turn of the
// event loop can compare what it shows with what it last showed.
struct GuideViewSnapshot {
    bool permissionsGranted = false;
    bool accessibilityGranted = false;
    bool bluetoothGranted = false;
    AccessibilityStep accessibilityStep;
    GuidePage currentPage = GuidePage::systemPermissions;
    PresenterAppType selectedPresenterApp = PresenterAppType::powerPoint;
    GuideSetupStatus automationStatus = GuideSetupStatus::idle;
    GuideSetupStatus slideImageStatus = GuideSetupStatus::idle;
    std::optional<std::string> automationErrorMessage;
    std::optional<std::string> slideImageErrorMessage;
    bool isOnboardingCompleted = false;

    static GuideViewSnapshot of(const GuideViewModel& model);
    friend bool operator==(const GuideViewSnapshot&, const GuideViewSnapshot&) = default;
};

// The fields whose values differ between two snapshots.
std::vector<GuideField> changedFields(const GuideViewSnapshot& before, const GuideViewSnapshot& after);

// The animation of one update of the window: the curve of the changed field
// nearest the content (permissionsGranted first, then currentPage,
// isOnboardingCompleted, the two permissions, the two statuses and the chosen
// presenter); none when none of these changed, so the update jumps.
std::optional<Curve> guideChangeCurve(const std::vector<GuideField>& changed);

// The side panel's two inputs for a page.
struct GuideSideInputs {
    std::optional<GuideIllustration> illustration;
    std::optional<PresenterAppType> presenterApp;
    friend bool operator==(const GuideSideInputs&, const GuideSideInputs&) = default;
};
GuideSideInputs guideSideInputs(const GuideViewSnapshot& state);

// The automation page's description: the localised format filled with the
// presenter's display name through the checked formatter.
std::string guideAutomationDescription(PresenterAppType app);

// The slide-image page lists PowerPoint's file-access steps until the step succeeded.
bool slideImageStepsShown(GuideSetupStatus status, PresenterAppType app);
inline const char* const kSlideImageStepKeys[] = {"guide_slide_images_step_prepare", "guide_slide_images_step_select",
                                                  "guide_slide_images_step_grant"};

// The drag hint's bob: 5 pt up and down, 0.9π radians a second, in step with
// the wall clock (seconds since 1 January 2001 UTC), so two hints bob together.
double dragHintBobOffset(double secondsSinceReferenceDate);
// The wall clock in those seconds.
double secondsSinceReferenceDate();

// Where the running application's bundle could be found, to hand the drag a
// file to drop: the bundle itself when it is an existing ".app", then the
// application registered under its identifier (when not the same). The
// platform's answers are injected.
struct AppBundleLookup {
    std::function<bool(const std::string& path)> fileExists;
    std::function<std::optional<std::string>(const std::string& bundleIdentifier)> applicationPathFor;
};
std::vector<std::string> appBundleURLCandidates(const std::optional<std::string>& bundlePath,
                                                const std::optional<std::string>& bundleIdentifier,
                                                const AppBundleLookup& lookup);
// This process: a Linux program has no application bundle and no identifier
// registered with a workspace, so there is never a candidate.
std::vector<std::string> currentAppBundleURLCandidates();

}  // namespace vt
