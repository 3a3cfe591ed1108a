#pragma once

#include <asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "core/async/main_actor.h"
#include "core/async/task.h"
#include "core/types.h"
#include "core/user_defaults.h"
#include "guide/model/accessibility_step.h"
#include "guide/model/guide_change_signal.h"
#include "guide/model/guide_clock.h"
#include "guide/model/guide_page.h"
#include "guide/model/guide_services.h"
#include "presentation/presenter_setup_service.h"

namespace vt {

// The whole state of one guide window: the page shown, what is known of the
// two permissions, the chosen presenter, the two setup steps and whether the
// guide was ever completed. The window makes one when it opens and drops it
// with itself; a new window starts from the settings and the permissions again.
//
// Main thread only: every operation, every read and every emission of
// `changed`. Made through create() (the poll and the setup steps hold it weakly).
//
// Change signal: `changed` fires with the field's name right after every
// assignment the guide makes, also when the value is unchanged, and never for
// a field an operation leaves alone. A permission check assigns the two
// permission flags only when they change (so they stay quiet at four checks a
// second), and `permissionsGranted` at every check. Construction announces
// nothing. Views re-read the model in the slot.
//
// Button wiring of the window:
//   permissions page   Accessibility row -> openAccessibilitySettings()
//                      Bluetooth row     -> openBluetoothSettings()
//   presenter page     the three rows    -> selectPresenterApp(app)
//                      Continue (Return) -> continueFromPresenterSelection()
//   automation page    Back              -> backToPresenterSelection()
//                      primary (Return)  -> runAutomationSetup()
//   slide-image page   Back              -> backToPresenterSelection()
//                      Skip              -> skipSlideImages()
//                      primary (Return)  -> while slideImageStatus() is not succeeded:
//                                           runSlideImagePreflight(); else cancelActiveSetup(),
//                                           then setCurrentPage(GuidePage::onboarding)
//   completion page    Show app (Return) -> finishGuide()
// and guideDidAppear() at the window's first non-spontaneous show,
// guideDidDisappear() at an accepted close or the window's destruction
// (minimising is neither).
class GuideViewModel final : public std::enable_shared_from_this<GuideViewModel> {
public:
    // The permissions are asked for four times a second while the guide shows:
    // fast enough that a switch flipped in the settings shows at once.
    static constexpr std::chrono::milliseconds kPermissionPollInterval{250};

    struct Dependencies {
        // Required: the two permissions, as the rest of the application sees them.
        std::shared_ptr<GuidePermissionProviding> permissions;
        // Required: runs the Automation probe and the slide-image preflight.
        std::shared_ptr<PresenterSetupServicing> setupService;
        // Raises the guide window after each applied step outcome; none: nothing.
        std::shared_ptr<GuideWindowActivating> windowActivator;
        // The guide's one programmatic close; none: nothing.
        std::shared_ptr<GuideWindowClosing> windowCloser;
        // Opens the tray menu when the guide finishes; none: nothing.
        std::function<void()> showMenuBar;
        // The permissions page's two settings links; none: each link logs its failure.
        std::shared_ptr<GuideSettingsOpening> settingsOpener;
        // Every assignment of the chosen presenter goes here (the menu's model
        // stores it and rebuilds the key strokes); none: stored under
        // "SelectedProfile" directly.
        std::function<void(PresenterAppType)> choosePresenter;
        // Required: where "OnboardingCompletedV2" and the other flags live.
        UserDefaults* defaults = nullptr;
        // Required: the main thread; step outcomes and the programmatic close are posted here.
        MainActor* main = nullptr;
        // Required: the runtime's executor; the setup steps run there as tasks.
        asio::any_io_executor executor;
        // Required: the permission poll waits on it.
        std::shared_ptr<GuideClock> clock;
    };

    // Reads the permissions and the settings; writes nothing, starts nothing
    // and leaves the guide-is-showing flag alone.
    static std::shared_ptr<GuideViewModel> create(Dependencies dependencies);
    ~GuideViewModel();
    GuideViewModel(const GuideViewModel&) = delete;
    GuideViewModel& operator=(const GuideViewModel&) = delete;

    GuideChangeSignal changed;

    // --- Observable fields.
    // Both permissions were granted at the last check.
    bool permissionsGranted() const { return permissionsGranted_; }
    bool accessibilityGranted() const { return accessibilityGranted_; }
    bool bluetoothGranted() const { return bluetoothGranted_; }
    // What the Accessibility row says and offers, from the desktop's state at the last check.
    const AccessibilityStep& accessibilityStep() const { return accessibilityStep_; }
    GuidePage currentPage() const { return currentPage_; }
    // Announces the field; the slide-image page's continue action assigns it directly.
    void setCurrentPage(GuidePage page);
    PresenterAppType selectedPresenterApp() const { return selectedPresenterApp_; }
    GuideSetupStatus automationStatus() const { return automationStatus_; }
    GuideSetupStatus slideImageStatus() const { return slideImageStatus_; }
    // The localised text shown under a failed step; none otherwise (and for
    // applications without a text of their own).
    const std::optional<std::string>& automationErrorMessage() const { return automationErrorMessage_; }
    const std::optional<std::string>& slideImageErrorMessage() const { return slideImageErrorMessage_; }
    bool isOnboardingCompleted() const { return isOnboardingCompleted_; }

    // --- Page actions (synchronous; each cancels a running step first).
    // Resets both steps for the application; the page stays. Choosing the
    // chosen application again does all of it again.
    void selectPresenterApp(PresenterAppType app);
    // Automation for PowerPoint and Keynote, the completion page for Google Slides.
    void continueFromPresenterSelection();
    // Back to the presenter page; the Automation step is reset, the slide-image step kept.
    void backToPresenterSelection();
    // The completion page; stores nothing.
    void skipSlideImages();
    // Stores the completion, clears the guide-is-showing flag, posts
    // "VantorelleGuideDidComplete", closes the window (once per model) and opens
    // the tray menu, in this order.
    void finishGuide();
    // Drops the running step: its outcome, even one already on its way, is never applied.
    void cancelActiveSetup();

    // --- Permission observation.
    // Logs, sets the guide-is-showing flag, checks once and starts the poll
    // unless it runs.
    void guideDidAppear();
    // Logs, stops the poll and the running step, clears the guide-is-showing flag.
    void guideDidDisappear();
    // One check: mirrors the answers and moves between the permissions page and the rest.
    void refreshPermissions();
    void openAccessibilitySettings();
    void openBluetoothSettings();
    // Whether the poll runs (between an appearance and the disappearance).
    bool isObservingPermissions() const { return pollTimer_.has_value(); }

    // --- Setup steps. Each starts a task and returns; a press while its step
    // runs is ignored.
    void runAutomationSetup();
    void runSlideImagePreflight();

    // Succeeded for PowerPoint once the preflight was stored as done; idle otherwise.
    static GuideSetupStatus initialSlideImageStatus(PresenterAppType app, const UserDefaults& defaults);
    static std::optional<std::string> localizedAutomationFailureMessage(PresenterAppType app);

private:
    enum class Step : std::uint8_t { automation, slideImages };
    struct ActiveStep {
        Task task;
        // Set on the main thread when the step is cancelled; read there by its outcome.
        std::shared_ptr<bool> cancelled;
    };
    using StepId = std::uint64_t;

    explicit GuideViewModel(Dependencies dependencies);

    // Every assignment announces its field, an unchanged value too.
    template <class T>
    void assign(T& field, std::type_identity_t<T> value, GuideField name) {
        field = std::move(value);
        changed.emit(name);
    }
    // The two stored fields also write their setting.
    void assignSelectedPresenterApp(PresenterAppType app);
    void assignOnboardingCompleted(bool value);

    void permissionsDidBecomeGranted();
    void requestProgrammaticClose();
    void schedulePoll(GuideClock::Duration delay);

    void startStep(Step step);
    // Runs on the main thread with the step's outcome: none for success, else the error.
    void applyStepOutcome(Step step, StepId id, PresenterAppType app, const std::shared_ptr<bool>& cancelled,
                          std::exception_ptr error);
    bool isCurrentSetup(StepId id, PresenterAppType app, const std::shared_ptr<bool>& cancelled) const;

    Dependencies deps_;

    bool permissionsGranted_ = false;
    bool accessibilityGranted_ = false;
    bool bluetoothGranted_ = false;
    AccessibilityStep accessibilityStep_;
    GuidePage currentPage_ = GuidePage::systemPermissions;
    PresenterAppType selectedPresenterApp_ = PresenterAppType::powerPoint;
    GuideSetupStatus automationStatus_ = GuideSetupStatus::idle;
    GuideSetupStatus slideImageStatus_ = GuideSetupStatus::idle;
    std::optional<std::string> automationErrorMessage_;
    std::optional<std::string> slideImageErrorMessage_;
    bool isOnboardingCompleted_ = false;

    std::optional<GuideTimer> pollTimer_;  // present while the poll runs
    std::optional<ActiveStep> activeStep_;
    StepId activeStepId_ = 0;
    bool didRequestProgrammaticClose_ = false;
};

}  // namespace vt
