#pragma once

#include <string>
#include <vector>

#include "core/types.h"
#include "guide/model/guide_page.h"

namespace vt {

class GuideViewModel;

// What a control of the guide window does (see GuideViewModel for the operation each one calls).
enum class GuideAction : std::uint8_t {
    openAccessibilitySettings,
    openBluetoothSettings,
    selectPowerPoint,
    selectKeynote,
    selectGoogleSlides,
    continueFromPresenterSelection,
    backToPresenterSelection,
    runAutomationSetup,
    skipSlideImages,
    slideImagesPrimary,  // the preflight until it succeeded, then on to the completion page
    finishGuide,
};

// One control of the page shown.
struct GuideButton {
    GuideAction action;
    std::string text;  // a localisation key, or plain text when `localize` is false
    bool localize = true;
    bool enabled = true;
    bool isDefault = false;  // the forward button: Return presses it while it is enabled
    friend bool operator==(const GuideButton&, const GuideButton&) = default;
};

// What the controls depend on.
struct GuideButtonInputs {
    GuidePage page = GuidePage::systemPermissions;
    bool accessibilityGranted = false;
    bool bluetoothGranted = false;
    GuideSetupStatus automationStatus = GuideSetupStatus::idle;
    GuideSetupStatus slideImageStatus = GuideSetupStatus::idle;
};

GuideButtonInputs guideButtonInputs(const GuideViewModel& model);

// The page's controls, in reading order: the permissions page's settings links
// (only while their permission is missing), the presenter rows, then the page's
// button row (Back, Skip, forward button).
std::vector<GuideButton> guideButtons(const GuideButtonInputs& inputs);

// Calls the model's operation for `action`.
void performGuideAction(GuideViewModel& model, GuideAction action);

}  // namespace vt
