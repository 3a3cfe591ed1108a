/*
 * Stateless helpers that turn the guide model into what its window shows. A snapshot is read from
 * the model, two snapshots are compared into a list of changed fields, and that list picks the
 * animation curve for the update. The same snapshot decides what the side panel holds for the
 * current page. The other functions stand alone: a page text, a visibility rule, the drag hint's
 * motion with its clock, and the search for an application bundle through injected lookups.
 */
#include "guide/views/guide_view_tables.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

#include "app/localizer.h"
#include "guide/model/guide_view_model.h"

namespace vt {

GuideViewSnapshot GuideViewSnapshot::of(const GuideViewModel& m) {
    // The braces fill the struct by position, so this order must match the member order of
    // GuideViewSnapshot. Neighbours of the same type, such as the three flags or the two statuses,
    // would swap without a compile error.
    return {m.permissionsGranted(),     m.accessibilityGranted(), m.bluetoothGranted(),
            m.accessibilityStep(),      m.currentPage(),          m.selectedPresenterApp(),
            m.automationStatus(),       m.slideImageStatus(),     m.automationErrorMessage(),
            m.slideImageErrorMessage(), m.isOnboardingCompleted()};
}

// Fields come out in the order of the checks, each at most once, and equal snapshots give an empty
// list. A member added to the snapshot needs its own check here, or operator== would see a change
// that this list does not name.
std::vector<GuideField> changedFields(const GuideViewSnapshot& a, const GuideViewSnapshot& b) {
    std::vector<GuideField> out;
    auto check = [&](bool differs, GuideField field) {
        if (differs) out.push_back(field);
    };
    check(a.permissionsGranted != b.permissionsGranted, GuideField::permissionsGranted);
    check(a.accessibilityGranted != b.accessibilityGranted, GuideField::accessibilityGranted);
    check(a.bluetoothGranted != b.bluetoothGranted, GuideField::bluetoothGranted);
    check(a.accessibilityStep != b.accessibilityStep, GuideField::accessibilityStep);
    check(a.currentPage != b.currentPage, GuideField::currentPage);
    check(a.selectedPresenterApp != b.selectedPresenterApp, GuideField::selectedPresenterApp);
    check(a.automationStatus != b.automationStatus, GuideField::automationStatus);
    check(a.slideImageStatus != b.slideImageStatus, GuideField::slideImageStatus);
    check(a.automationErrorMessage != b.automationErrorMessage, GuideField::automationErrorMessage);
    check(a.slideImageErrorMessage != b.slideImageErrorMessage, GuideField::slideImageErrorMessage);
    check(a.isOnboardingCompleted != b.isOnboardingCompleted, GuideField::isOnboardingCompleted);
    return out;
}

std::optional<Curve> guideChangeCurve(const std::vector<GuideField>& changed) {
    // Critically damped springs: the page and the overall permission state move
    // a little slower than the single fields.
    struct Entry {
        GuideField field;
        Seconds response;
    };
    // The row order is the priority, whatever the order of the changed list: automationStatus
    // together with currentPage gives 0.3, from the currentPage row. accessibilityStep and the two
    // error messages have no row, so a change in them alone returns nullopt.
    static const Entry kByNearness[] = {
        {GuideField::permissionsGranted, 0.3},     {GuideField::currentPage, 0.3},
        {GuideField::isOnboardingCompleted, 0.25}, {GuideField::accessibilityGranted, 0.25},
        {GuideField::bluetoothGranted, 0.25},      {GuideField::automationStatus, 0.25},
        {GuideField::slideImageStatus, 0.25},      {GuideField::selectedPresenterApp, 0.25},
    };
    for (const auto& entry : kByNearness) {
        if (std::find(changed.begin(), changed.end(), entry.field) != changed.end())
            return Curve::spring(entry.response, 1.0);
    }
    return std::nullopt;
}

GuideSideInputs guideSideInputs(const GuideViewSnapshot& s) {
    switch (s.currentPage) {
        case GuidePage::systemPermissions: return {GuideIllustration::systemPermissions(), std::nullopt};
        // The one page that fills presenterApp and leaves the illustration empty; the other pages
        // do the reverse, so the two are never set together.
        case GuidePage::presenterSelection: return {std::nullopt, s.selectedPresenterApp};
        case GuidePage::automation:
            return {GuideIllustration::automationConsent(guidePresenterDisplayName(s.selectedPresenterApp),
                                                         s.automationStatus),
                    std::nullopt};
        case GuidePage::slideImages: return {GuideIllustration::powerPointFileAccess(s.slideImageStatus), std::nullopt};
        case GuidePage::onboarding: return {GuideIllustration::menuBarReady(), std::nullopt};
    }
    return {};
}

std::string guideAutomationDescription(PresenterAppType app) {
    return formatChecked(localized("guide_automation_description_format"), {guidePresenterDisplayName(app)});
}

bool slideImageStepsShown(GuideSetupStatus status, PresenterAppType app) {
    // Failed and skipped keep the steps listed just as idle and running do.
    return status != GuideSetupStatus::succeeded && app == PresenterAppType::powerPoint;
}

double dragHintBobOffset(double t) {
    // 5 pt amplitude; 0.9π rad/s is one bob every 2.2 s.
    constexpr double kAmplitude = 5;
    constexpr double kAngularFrequency = 0.9 * std::numbers::pi;
    // The offset is 0 at t = 0, reaches 5 at about 0.56 s, where the angle is π/2, and is back at
    // 0 at about 1.11 s.
    return kAmplitude * std::sin(kAngularFrequency * t);
}

double secondsSinceReferenceDate() {
    // 2001-01-01T00:00:00Z in Unix seconds.
    constexpr double kReferenceDateUnixSeconds = 978307200;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // Converting to double seconds before subtracting keeps the fraction, without which the bob
    // would jump once a second.
    return std::chrono::duration<double>(now).count() - kReferenceDateUnixSeconds;
}

std::vector<std::string> appBundleURLCandidates(const std::optional<std::string>& bundlePath,
                                                const std::optional<std::string>& bundleIdentifier,
                                                const AppBundleLookup& lookup) {
    std::vector<std::string> out;
    if (bundlePath) {
        // The whole extension, case-sensitively: "x.APP" or "x.apps" are not bundles.
        const auto dot = bundlePath->rfind('.');
        const auto slash = bundlePath->rfind('/');
        // The last dot must follow the last slash, so that a folder's extension does not count: in
        // "/a.app/tool" the dot is at 2 and the slash at 6, so it is refused. A trailing slash, as
        // in "/a.app/", is refused in the same way.
        const bool isApp = dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
                           bundlePath->substr(dot + 1) == "app";
        // Either lookup function may be left empty; calling an empty std::function throws, so it
        // is tested first.
        if (isApp && lookup.fileExists && lookup.fileExists(*bundlePath)) out.push_back(*bundlePath);
    }
    if (bundleIdentifier && lookup.applicationPathFor) {
        if (auto found = lookup.applicationPathFor(*bundleIdentifier);
            found && std::find(out.begin(), out.end(), *found) == out.end())
            out.push_back(*found);
    }
    return out;
}

std::vector<std::string> currentAppBundleURLCandidates() {
    return appBundleURLCandidates(std::nullopt, std::nullopt, {});
}

}  // namespace vt
