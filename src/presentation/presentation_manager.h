#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "core/async/actor.h"
#include "core/async/main_actor.h"
#include "core/async/one_shot.h"
#include "core/async/task.h"
#include "core/message.h"
#include "core/types.h"
#include "core/user_defaults.h"
#include "presentation/async_clock.h"
#include "presentation/clients/presentation_clients.h"
#include "presentation/device_authorization_querying.h"
#include "presentation/export/slide_image_cache.h"
#include "presentation/keyboard_manager.h"
#include "presentation/permission_provider.h"
#include "presentation/presentation_manager_delegate.h"
#include "presentation/presentation_managing.h"

namespace vt {

// The chosen presenter application: "SelectedProfile" 1 is Keynote, 2 Google
// Slides, anything else (missing included) PowerPoint. Any thread.
PresenterAppType selectedPresenterAppType(const UserDefaults& defaults);

// True when the setup guide has been completed and its permissions hold:
// "OnboardingCompletedV2" set, Accessibility trusted, Bluetooth allowed, and the
// guide window not showing. The coordinator's observation gate asks the same.
// Any thread.
bool isGuideSetupComplete(const UserDefaults& defaults, PermissionProvider& permissions);

// True when `appType` may not be driven yet: PowerPoint and Keynote until the
// guide setup is complete; Google Slides never. Any thread.
bool needsGuideSetup(PresenterAppType appType, const UserDefaults& defaults, PermissionProvider& permissions);

// Watches the chosen presenter application by polling and reports what changed
// to its delegate; carries out the slideshow start commands, replays the last
// state to a phone that asks, and exports slide images for the phones. An
// actor: its state lives on its strand and every operation is entered there.
class PresentationManager final : public Actor,
                                  public PresentationManaging,
                                  public std::enable_shared_from_this<PresentationManager> {
public:
    // The poll intervals, between the end of one poll and the start of the next:
    // quick while a slideshow plays so slide changes reach the phone promptly,
    // slow otherwise since each poll costs several inter-process script calls.
    static constexpr std::chrono::milliseconds kPlayingPollInterval{250};
    static constexpr std::chrono::milliseconds kIdlePollInterval{1500};

    struct Dependencies {
        asio::any_io_executor executor;  // the actors' io_context; the manager makes its own strand
        MainActor* main = nullptr;       // where the device authorisation is asked; none: it is not asked
        std::shared_ptr<KeyboardManager> keyboardManager;
        // Asked before every export; none counts as "not only legacy phones".
        std::shared_ptr<DeviceAuthorizationQuerying> deviceAuthorization;
        std::shared_ptr<PresentationClients> clients;
        std::shared_ptr<PermissionProvider> permissions;
        UserDefaults* defaults = nullptr;
        SlideImageCache slideImageCache{};
        // The folder that holds "SlidesData"; none: the private temporary folder.
        std::optional<std::filesystem::path> temporaryDirectory;
        std::shared_ptr<AsyncClock> clock = AsyncClock::system();
    };

    static std::shared_ptr<PresentationManager> create(Dependencies dependencies);

    // The process-wide manager, made on first use from what configureShared() gave;
    // none before that.
    static void configureShared(Dependencies dependencies);
    static std::shared_ptr<PresentationManager> shared();

    ~PresentationManager() override;
    PresentationManager(const PresentationManager&) = delete;
    PresentationManager& operator=(const PresentationManager&) = delete;

    // Held weakly.
    asio::awaitable<void> setDelegate(std::weak_ptr<PresentationManagerDelegate> delegate);

    // PresentationManaging
    asio::awaitable<void> replayCurrentSnapshot() override;
    asio::awaitable<void> handlePresentationCommand(Message message) override;

    // Starts the observation loop unless one runs; returns at once.
    asio::awaitable<void> startObserving();
    // Cancels the loop, if any, and forgets it. A poll under way is finished, not
    // broken off; the loop ends before the next poll.
    asio::awaitable<void> stopObserving();
    // True while an observation loop is kept (between a start and a stop).
    // While no phone is connected the loop waits for one without polling.
    asio::awaitable<bool> isObserving();
    // The connected phones changed; any thread. A loop waiting for a phone looks again.
    void phonesDidChange();

    // One poll of the chosen presenter application (the observation loop's step).
    asio::awaitable<void> pollPresenterState();
    // Exports (or restores from the cache) the slide images of the client's open
    // document into the export folder and reports the folder.
    asio::awaitable<void> exportSlideImages(PresentationClient& client, PresenterAppType appType);
    // Stores and reports `state` when it differs from the stored one.
    asio::awaitable<void> updateFetchState(PresenterFetchState state);

    // The fetch state a failed fetch or start script turns into.
    static PresenterFetchState fetchStateForFailure(std::exception_ptr failure);

private:
    struct Transition;
    explicit PresentationManager(Dependencies dependencies);

    // The bodies, run on the strand.
    asio::awaitable<void> pollBody();
    asio::awaitable<void> commandBody(Message message);
    asio::awaitable<void> replayBody();
    asio::awaitable<void> exportBody(PresentationClient& client, PresenterAppType appType);
    void startObservingOnStrand();
    void stopObservingOnStrand();
    void updateFetchStateOnStrand(const PresenterFetchState& state);
    std::shared_ptr<PresentationManagerDelegate> delegate() const { return delegate_.lock(); }
    PresenterAppType chosenApp() const;
    bool gateHolds(PresenterAppType appType) const;
    std::optional<std::filesystem::path> reportableSlideImagesDirectory() const;
    asio::awaitable<bool> isPlaying();
    // Wakes the loop that waits for a phone: the waiting timer lives on the loop's
    // strand and is cancelled there; `generation` counts the changes, so a change
    // between the question and the wait is not missed.
    struct PhoneWake {
        std::mutex mutex;
        unsigned generation = 0;
        asio::steady_timer* timer = nullptr;  // of the waiting loop, on its executor
        asio::any_io_executor executor;
    };
    unsigned phoneGeneration() const;
    asio::awaitable<bool> anyPhoneConnected();
    static asio::awaitable<void> waitForPhoneChange(std::shared_ptr<PhoneWake> wake, unsigned seen);
    static asio::awaitable<void> observe(std::weak_ptr<PresentationManager> weakSelf,
                                         std::shared_ptr<OneShot<bool>> previousLoop,
                                         OneShot<bool>::Completer finished);

    Dependencies deps_;

    // Fields, owned by the strand.
    std::weak_ptr<PresentationManagerDelegate> delegate_;
    Task observationTask_;
    std::shared_ptr<OneShot<bool>> lastLoopFinished_;  // completes when the latest loop has ended
    const std::shared_ptr<PhoneWake> phoneWake_ = std::make_shared<PhoneWake>();  // any thread
    std::optional<PresentationStateInfo> currentState_;
    std::optional<std::filesystem::path> currentSlideImagesDirectory_;
    PresenterFetchState currentFetchState_ = PresenterFetchState::available();
    bool didStartKeynoteWithExport_ = false;
    // Each export takes the next number when it is queued; the folder is reported
    // only while the last export that filled it is also the last one queued, since
    // a newer export empties and refills the same folder.
    std::uint64_t exportsQueued_ = 0;
    bool slideImagesDirectoryIsCurrent_ = false;
};

}  // namespace vt
