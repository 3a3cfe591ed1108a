/*
 * Drives the setup guide as a state machine on the main thread, moving between pages as
 * permissions, button presses and step outcomes come in. A repeating timer re-reads the
 * permissions, and a change there can move the user off the current page. Setup steps run as tasks
 * on another executor and post their outcome back, where a step id, the chosen presenter and a
 * cancel flag decide whether it still counts. Fields are changed through assign() once the model
 * is built, so views hear of each change. The poll starts with guideDidAppear() and ends with
 * guideDidDisappear() or destruction.
 */
#include "guide/model/guide_view_model.h"

#include <asio/error.hpp>
#include <system_error>
#include <utility>

#include "app/localizer.h"
#include "core/log.h"
#include "core/notification_center.h"
#include "core/setting_keys.h"
#include "presentation/guide_state.h"

namespace vt {

namespace {

// The task system's cancellation: a cancelled wait or script reports it this way.
bool isCancellation(const std::exception_ptr& error) {
    // An exception_ptr can be inspected only by rethrowing it. The pointer must not be null, since
    // rethrowing null is undefined; applyStepOutcome tests it first.
    try {
        std::rethrow_exception(error);
    } catch (const std::system_error& e) {
        return e.code() == asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

// The number a presenter is stored and logged as.
int appNumber(PresenterAppType app) { return static_cast<int>(app); }

}  // namespace

std::shared_ptr<GuideViewModel> GuideViewModel::create(Dependencies dependencies) {
    // The constructor is private, so std::make_shared could not reach it. A shared_ptr has to own
    // the model before weak_from_this() yields a usable pointer for the poll and the steps.
    return std::shared_ptr<GuideViewModel>(new GuideViewModel(std::move(dependencies)));
}

GuideViewModel::GuideViewModel(Dependencies dependencies) : deps_(std::move(dependencies)) {
    const bool accessibility = deps_.permissions->isAccessibilityTrusted();
    const bool bluetooth = deps_.permissions->isBluetoothAllowed();
    const bool completed = deps_.defaults->boolForKey(setting_keys::kOnboardingCompleted);
    const auto profile = deps_.defaults->integerForKey(setting_keys::kSelectedProfile);

    // The fields are set directly, not through assign(), so that construction emits no signal.
    accessibilityGranted_ = accessibility;
    accessibilityStep_ = accessibilityStepFor(deps_.permissions->accessibilityState());
    bluetoothGranted_ = bluetooth;
    permissionsGranted_ = accessibility && bluetooth;
    isOnboardingCompleted_ = completed;
    selectedPresenterApp_ = presenterAppTypeFromSetting(profile);
    // A completed guide with both permissions starts on the permissions page
    // too: its first check closes the window.
    currentPage_ = !completed && permissionsGranted_ ? GuidePage::presenterSelection : GuidePage::systemPermissions;
    // Must follow the assignment of selectedPresenterApp_, because the stored preflight flag
    // counts only for PowerPoint.
    slideImageStatus_ = initialSlideImageStatus(selectedPresenterApp_, *deps_.defaults);
}

GuideViewModel::~GuideViewModel() {
    // Neither the poll nor a step outlives the model: both hold it weakly, and
    // a step still running is told to stop.
    pollTimer_.reset();
    if (activeStep_) {
        *activeStep_->cancelled = true;
        activeStep_->task.cancel();
    }
}

// --- Fields.

void GuideViewModel::setCurrentPage(GuidePage page) { assign(currentPage_, page, GuideField::currentPage); }

void GuideViewModel::assignSelectedPresenterApp(PresenterAppType app) {
    // The field changes and is announced before the choice is stored, so a slot that needs the new
    // presenter should read it from the model and not from the settings.
    assign(selectedPresenterApp_, app, GuideField::selectedPresenterApp);
    // Stored by whoever keeps the choice for the whole application, so the
    // menu and the key strokes follow at once.
    if (deps_.choosePresenter) {
        deps_.choosePresenter(app);
    } else {
        deps_.defaults->setInteger(setting_keys::kSelectedProfile, appNumber(app));
    }
}

void GuideViewModel::assignOnboardingCompleted(bool value) {
    assign(isOnboardingCompleted_, value, GuideField::isOnboardingCompleted);
    deps_.defaults->setBool(setting_keys::kOnboardingCompleted, value);
}

GuideSetupStatus GuideViewModel::initialSlideImageStatus(PresenterAppType app, const UserDefaults& defaults) {
    // With the flag stored, PowerPoint gives succeeded and Keynote gives idle; without it both
    // give idle.
    return app == PresenterAppType::powerPoint && defaults.boolForKey(setting_keys::kSlideImagesPrepared)
               ? GuideSetupStatus::succeeded
               : GuideSetupStatus::idle;
}

std::optional<std::string> GuideViewModel::localizedAutomationFailureMessage(PresenterAppType app) {
    switch (app) {
        case PresenterAppType::powerPoint: return localized("guide_automation_powerpoint_failed");
        case PresenterAppType::keynote: return localized("guide_automation_keynote_failed");
        // Google Slides has no Automation step in this guide, so it has no failure text either.
        case PresenterAppType::googleSlides: return std::nullopt;
    }
    return std::nullopt;
}

// --- Page actions.

void GuideViewModel::cancelActiveSetup() {
    // The flag and the task are both cancelled because they cover different moments: cancelling
    // the task ends a wait still under way, while the flag also stops an outcome already posted to
    // the main thread.
    if (activeStep_) {
        *activeStep_->cancelled = true;
        activeStep_->task.cancel();
    }
    activeStep_.reset();
    ++activeStepId_;  // no earlier step's outcome is applied from here on
}

void GuideViewModel::selectPresenterApp(PresenterAppType app) {
    // Comes first so that an outcome belonging to the previous choice cannot overwrite the
    // statuses reset below.
    cancelActiveSetup();
    assignSelectedPresenterApp(app);
    assign(automationStatus_, GuideSetupStatus::idle, GuideField::automationStatus);
    assign(automationErrorMessage_, std::nullopt, GuideField::automationErrorMessage);
    assign(slideImageStatus_, initialSlideImageStatus(app, *deps_.defaults), GuideField::slideImageStatus);
    assign(slideImageErrorMessage_, std::nullopt, GuideField::slideImageErrorMessage);
}

void GuideViewModel::continueFromPresenterSelection() {
    cancelActiveSetup();
    // Google Slides skips both setup steps and goes straight to the completion page.
    setCurrentPage(selectedPresenterApp_ == PresenterAppType::googleSlides ? GuidePage::onboarding
                                                                           : GuidePage::automation);
}

void GuideViewModel::backToPresenterSelection() {
    cancelActiveSetup();
    assign(automationStatus_, GuideSetupStatus::idle, GuideField::automationStatus);
    assign(automationErrorMessage_, std::nullopt, GuideField::automationErrorMessage);
    setCurrentPage(GuidePage::presenterSelection);
}

void GuideViewModel::skipSlideImages() {
    cancelActiveSetup();
    // Only the model remembers the skip. A new window derives the status from the stored flag
    // again, so the preflight is offered once more.
    assign(slideImageStatus_, GuideSetupStatus::skipped, GuideField::slideImageStatus);
    assign(slideImageErrorMessage_, std::nullopt, GuideField::slideImageErrorMessage);
    setCurrentPage(GuidePage::onboarding);
}

void GuideViewModel::finishGuide() {
    cancelActiveSetup();
    // Stored and unflagged before the post: its observer starts presentation
    // observation only when the guide is done and no longer shows.
    assignOnboardingCompleted(true);
    setGuideShowing(false);
    NotificationCenter::defaultCenter().post(guideDidComplete());
    requestProgrammaticClose();
    LogChannel::general().log(AppLogLevel::debug, "MenuBarViewModel: Programmatically showing menu bar");
    if (deps_.showMenuBar) deps_.showMenuBar();
}

void GuideViewModel::requestProgrammaticClose() {
    // When the guide is already completed and both permissions are there, each poll pass arrives
    // here, four times a second. The flag is never cleared, so only the first call posts a close.
    if (didRequestProgrammaticClose_) return;
    didRequestProgrammaticClose_ = true;
    // On a later turn of the main thread, like any task the guide starts; the
    // closer marks the close as the application's own, so it does not quit.
    if (auto closer = deps_.windowCloser) deps_.main->post([closer] { closer->closeGuideWindow(); });
}

// --- Permission observation.

void GuideViewModel::guideDidAppear() {
    LogChannel::permission().log(AppLogLevel::information, "GuideViewModel: Guide appeared; observing permissions");
    setGuideShowing(true);
    // Checks at once, so the fields are current before the first timer pass.
    refreshPermissions();
    // A second appearance without a disappearance between them keeps the running timer instead of
    // restarting it. The first pass has no delay; later ones follow at 250 ms.
    if (!pollTimer_) schedulePoll(GuideClock::Duration::zero());
}

void GuideViewModel::schedulePoll(GuideClock::Duration delay) {
    // Each pass schedules the next one only after its own check, so a single timer is pending at a
    // time and checks cannot pile up. The weak pointer keeps the timer from extending the model's
    // life.
    pollTimer_ = deps_.clock->schedule(delay, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || !self->pollTimer_) return;
        self->refreshPermissions();
        // The check may have ended the observation (a disappearance it caused).
        if (self->pollTimer_) self->schedulePoll(kPermissionPollInterval);
    });
}

void GuideViewModel::guideDidDisappear() {
    LogChannel::permission().log(AppLogLevel::information,
                                 "GuideViewModel: Guide disappeared; canceling permission observation");
    pollTimer_.reset();  // cancels a pending pass too
    // Closing the window also drops a running step, so its late outcome cannot change the page or
    // raise the window.
    cancelActiveSetup();
    setGuideShowing(false);
}

void GuideViewModel::refreshPermissions() {
    // Both answers are read before any field is assigned. Slots run between the assignments below
    // and can see a half-updated model, for instance accessibilityGranted() already true while
    // permissionsGranted() is still false.
    const bool accessibility = deps_.permissions->isAccessibilityTrusted();
    const bool bluetooth = deps_.permissions->isBluetoothAllowed();
    if (accessibilityGranted_ != accessibility)
        assign(accessibilityGranted_, accessibility, GuideField::accessibilityGranted);
    // A state read like the one above: the desktop is never asked from here.
    if (auto step = accessibilityStepFor(deps_.permissions->accessibilityState()); step != accessibilityStep_)
        assign(accessibilityStep_, step, GuideField::accessibilityStep);
    if (bluetoothGranted_ != bluetooth) assign(bluetoothGranted_, bluetooth, GuideField::bluetoothGranted);
    if (accessibility && bluetooth) {
        permissionsDidBecomeGranted();
        return;
    }
    // From any page back to the permissions; a running step goes on.
    assign(permissionsGranted_, false, GuideField::permissionsGranted);
    // The test keeps the page from being announced again at every check. If Bluetooth is lost on
    // the automation page, this leads to the permissions page; once it is back, the user continues
    // from the presenter choice, not from automation.
    if (currentPage_ != GuidePage::systemPermissions) setCurrentPage(GuidePage::systemPermissions);
}

void GuideViewModel::permissionsDidBecomeGranted() {
    assign(permissionsGranted_, true, GuideField::permissionsGranted);
    if (isOnboardingCompleted_) {
        // Opened only because a permission was missing: its work is done.
        requestProgrammaticClose();
        return;
    }
    // A permission given back on a later page leads to the presenter choice.
    if (currentPage_ == GuidePage::systemPermissions) setCurrentPage(GuidePage::presenterSelection);
}

void GuideViewModel::openAccessibilitySettings() {
    // The error is logged both when there is no opener and when the opener reports that nothing
    // could be opened.
    if (deps_.settingsOpener && deps_.settingsOpener->openAccessibilitySettings()) return;
    LogChannel::general().log(AppLogLevel::error, "GuideViewModel: Failed to create URL for accessibility settings");
}

void GuideViewModel::openBluetoothSettings() {
    if (deps_.settingsOpener && deps_.settingsOpener->openBluetoothSettings()) return;
    LogChannel::general().log(AppLogLevel::error, "GuideViewModel: Failed to create URL for bluetooth settings");
}

// --- Setup steps.

void GuideViewModel::runAutomationSetup() {
    // A call that comes when another page is showing is ignored, so a step starts only from its
    // own page.
    if (currentPage_ != GuidePage::automation) return;
    if (selectedPresenterApp_ == PresenterAppType::googleSlides) {
        setCurrentPage(GuidePage::onboarding);
        return;
    }
    // Only a running step blocks a new start; after a failure the same button tries again.
    if (automationStatus_ == GuideSetupStatus::running) return;
    startStep(Step::automation);
}

void GuideViewModel::runSlideImagePreflight() {
    if (currentPage_ != GuidePage::slideImages) return;
    // Only PowerPoint has a preflight; for another presenter the call just moves on to the
    // completion page.
    if (selectedPresenterApp_ != PresenterAppType::powerPoint) {
        setCurrentPage(GuidePage::onboarding);
        return;
    }
    if (slideImageStatus_ == GuideSetupStatus::running) return;
    startStep(Step::slideImages);
}

void GuideViewModel::startStep(Step step) {
    cancelActiveSetup();
    // cancelActiveSetup() has already raised the counter, so each start uses up two numbers: from
    // 0, the cancel makes it 1 and this step gets id 2. An outcome carrying an older id no longer
    // matches.
    const StepId id = ++activeStepId_;
    // The presenter is fixed here, so the task and its outcome refer to the application the step
    // was started for, whatever is selected later.
    const PresenterAppType app = selectedPresenterApp_;
    if (step == Step::automation) {
        assign(automationStatus_, GuideSetupStatus::running, GuideField::automationStatus);
        assign(automationErrorMessage_, std::nullopt, GuideField::automationErrorMessage);
    } else {
        assign(slideImageStatus_, GuideSetupStatus::running, GuideField::slideImageStatus);
        assign(slideImageErrorMessage_, std::nullopt, GuideField::slideImageErrorMessage);
    }

    auto cancelled = std::make_shared<bool>(false);
    // The task holds the model and the main actor weakly or not at all: the
    // outcome goes back to the main thread, which decides whether it counts.
    auto body = [weak = weak_from_this(), service = deps_.setupService, main = deps_.main, step, id, app,
                 cancelled]() -> asio::awaitable<void> {
        // Ends early when the model is gone before the task gets to run. From here on the task
        // uses its own copies of the service and the main actor pointer, not the model's members.
        if (weak.expired()) co_return;
        // Stays null on success; this is how applyStepOutcome tells success from failure.
        std::exception_ptr error;
        try {
            if (step == Step::automation) {
                co_await service->requestAutomationAccess(app);
            } else if (app == PresenterAppType::powerPoint) {
                co_await service->preparePowerPointSlideImages();
            } else {
                throw PresenterSetupError::unsupportedApp();
            }
        } catch (...) {
            error = std::current_exception();
        }
        // The model is locked only inside the posted callback, so its state is touched on the main
        // thread alone, and nothing happens if it has been destroyed by then.
        main->post([weak, step, id, app, cancelled, error] {
            if (auto self = weak.lock()) self->applyStepOutcome(step, id, app, cancelled, error);
        });
    };
    // The task's body holds its own copy of the flag pointer, so moving this one into activeStep_
    // leaves both sides sharing a single bool.
    activeStep_ = ActiveStep{Task::spawn(deps_.executor, std::move(body),
                                         ReportEscapedError("GuideViewModel setup step", LogChannel::permission())),
                             std::move(cancelled)};
}

bool GuideViewModel::isCurrentSetup(StepId id, PresenterAppType app, const std::shared_ptr<bool>& cancelled) const {
    // After a cancel, a step with id 2 meets a counter of 3 and is refused. The presenter and the
    // flag are checked as well, so one mismatch is enough to drop the outcome.
    return activeStepId_ == id && selectedPresenterApp_ == app && !*cancelled;
}

void GuideViewModel::applyStepOutcome(Step step, StepId id, PresenterAppType app,
                                      const std::shared_ptr<bool>& cancelled, std::exception_ptr error) {
    if (error && isCancellation(error)) return;  // silent, whatever the guard says
    if (!isCurrentSetup(id, app, cancelled)) return;
    if (!error) {
        if (step == Step::automation) {
            assign(automationStatus_, GuideSetupStatus::succeeded, GuideField::automationStatus);
            // Read again for the page that comes next: if the preflight was stored as done
            // earlier, the slide-image page opens as succeeded and its main button leads straight
            // on.
            assign(slideImageStatus_, initialSlideImageStatus(app, *deps_.defaults), GuideField::slideImageStatus);
            assign(slideImageErrorMessage_, std::nullopt, GuideField::slideImageErrorMessage);
            // Dropped before the page change is announced, so slots find no active step. The
            // cancelled reference stays valid, because the posted callback owns its own copy of
            // the pointer.
            activeStep_.reset();
            setCurrentPage(app == PresenterAppType::powerPoint ? GuidePage::slideImages : GuidePage::onboarding);
        } else {
            // Stored before the status is announced. The page stays, and the user moves on with
            // the main button, which now continues instead of running the preflight.
            deps_.defaults->setBool(setting_keys::kSlideImagesPrepared, true);
            assign(slideImageStatus_, GuideSetupStatus::succeeded, GuideField::slideImageStatus);
            activeStep_.reset();
        }
    } else if (step == Step::automation) {
        LogChannel::permission().log(
            AppLogLevel::error, "GuideViewModel: Automation setup failed for app=" + std::to_string(appNumber(app)) +
                                    ", error=" + ReportEscapedError::describe(error));
        assign(automationStatus_, GuideSetupStatus::failed, GuideField::automationStatus);
        // Follows the status in a separate signal, so a view may briefly show a failed step
        // without its text.
        assign(automationErrorMessage_, localizedAutomationFailureMessage(app), GuideField::automationErrorMessage);
        activeStep_.reset();
    } else {
        LogChannel::permission().log(AppLogLevel::error, "GuideViewModel: Slide image preflight failed for app=" +
                                                             std::to_string(appNumber(app)) +
                                                             ", error=" + ReportEscapedError::describe(error));
        assign(slideImageStatus_, GuideSetupStatus::failed, GuideField::slideImageStatus);
        assign(slideImageErrorMessage_,
               app == PresenterAppType::powerPoint ? std::optional(localized("guide_slide_images_powerpoint_failed"))
                                                   : std::nullopt,
               GuideField::slideImageErrorMessage);
        activeStep_.reset();
    }
    // Reached after an applied success or failure alike; cancelled and outdated outcomes returned
    // above and leave the window where it is.
    if (deps_.windowActivator) deps_.windowActivator->activateGuideWindow();
}

}  // namespace vt
