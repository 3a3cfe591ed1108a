/*
 * Decides which buttons a guide page shows and carries out their presses. guideButtonInputs takes
 * a snapshot of the model, guideButtons turns it into a list without touching the model, and
 * performGuideAction sends the chosen action back to the model. Because the list depends on the
 * snapshot alone, it has to be built again after the page, a permission or a setup status changes.
 */
#include "guide/model/guide_buttons.h"

#include "guide/model/guide_view_model.h"

namespace vt {

GuideButtonInputs guideButtonInputs(const GuideViewModel& model) {
    // Values are matched to the struct's fields by position, so the order here must follow its
    // declaration; two swapped permission flags could go unnoticed.
    return {model.currentPage(), model.accessibilityGranted(), model.bluetoothGranted(), model.automationStatus(),
            model.slideImageStatus()};
}

std::vector<GuideButton> guideButtons(const GuideButtonInputs& in) {
    std::vector<GuideButton> buttons;
    switch (in.page) {
        case GuidePage::systemPermissions:
            // No forward button: the page leaves by itself once both are granted.
            if (!in.accessibilityGranted) buttons.push_back({GuideAction::openAccessibilitySettings, "accessibility"});
            // The two tests are independent, so the page shows two, one or no buttons, with
            // accessibility first.
            if (!in.bluetoothGranted) buttons.push_back({GuideAction::openBluetoothSettings, "bluetooth"});
            break;
        case GuidePage::presenterSelection:
            for (auto [action, app] : {std::pair{GuideAction::selectPowerPoint, PresenterAppType::powerPoint},
                                       std::pair{GuideAction::selectKeynote, PresenterAppType::keynote},
                                       std::pair{GuideAction::selectGoogleSlides, PresenterAppType::googleSlides}}) {
                // These carry a display name from guidePresenterDisplayName instead of a text key
                // such as "guide_continue", and pass false where the buttons with keys pass true.
                buttons.push_back({action, guidePresenterDisplayName(app), false});
            }
            buttons.push_back({GuideAction::continueFromPresenterSelection, "guide_continue", true, true, true});
            break;
        case GuidePage::automation: {
            // While the setup runs, both buttons get false from `!running`. A failed run changes
            // only the label to "guide_try_again"; the action stays the same, so a press starts
            // the setup over.
            const bool running = in.automationStatus == GuideSetupStatus::running;
            buttons.push_back({GuideAction::backToPresenterSelection, "guide_back", true, !running});
            buttons.push_back(
                {GuideAction::runAutomationSetup,
                 in.automationStatus == GuideSetupStatus::failed ? "guide_try_again" : "guide_continue_to_macos_prompt",
                 true, !running, true});
            break;
        }
        case GuidePage::slideImages: {
            const bool running = in.slideImageStatus == GuideSetupStatus::running;
            buttons.push_back({GuideAction::backToPresenterSelection, "guide_back", true, !running});
            // Skipping does not depend on the status, unlike the buttons on either side of it.
            buttons.push_back({GuideAction::skipSlideImages, "guide_skip_for_now"});
            // One action serves two purposes: it prepares the images until that has succeeded,
            // then continues. The label's test must match the one in performGuideAction, or the
            // button would say one thing and do another.
            buttons.push_back(
                {GuideAction::slideImagesPrimary,
                 in.slideImageStatus == GuideSetupStatus::succeeded ? "guide_continue" : "guide_prepare_now", true,
                 !running, true});
            break;
        }
        case GuidePage::onboarding:
            buttons.push_back({GuideAction::finishGuide, "onboarding_show_app", true, true, true});
            break;
    }
    return buttons;
}

void performGuideAction(GuideViewModel& model, GuideAction action) {
    switch (action) {
        case GuideAction::openAccessibilitySettings: model.openAccessibilitySettings(); return;
        case GuideAction::openBluetoothSettings: model.openBluetoothSettings(); return;
        case GuideAction::selectPowerPoint: model.selectPresenterApp(PresenterAppType::powerPoint); return;
        case GuideAction::selectKeynote: model.selectPresenterApp(PresenterAppType::keynote); return;
        case GuideAction::selectGoogleSlides: model.selectPresenterApp(PresenterAppType::googleSlides); return;
        case GuideAction::continueFromPresenterSelection: model.continueFromPresenterSelection(); return;
        case GuideAction::backToPresenterSelection: model.backToPresenterSelection(); return;
        case GuideAction::runAutomationSetup: model.runAutomationSetup(); return;
        case GuideAction::skipSlideImages: model.skipSlideImages(); return;
        case GuideAction::slideImagesPrimary:
            // Decided by the status at the moment of the press.
            if (model.slideImageStatus() != GuideSetupStatus::succeeded) {
                // Every status except succeeded leads here, so a press after a failure runs the
                // preflight again.
                model.runSlideImagePreflight();
            } else {
                // Nothing is left to prepare: the model is told to cancel active setup first, then
                // moves to onboarding.
                model.cancelActiveSetup();
                model.setCurrentPage(GuidePage::onboarding);
            }
            return;
        case GuideAction::finishGuide: model.finishGuide(); return;
    }
}

}  // namespace vt
