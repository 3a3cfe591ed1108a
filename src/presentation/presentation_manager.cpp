/*
 * Polls the chosen presenter application for its state, tells a weakly held delegate what changed,
 * starts slideshows on command and exports slide images. The public coroutines hop onto the
 * manager's strand and run a body there, so the mutable state needs no lock; a body that waits for
 * a client call, the main thread or the delegate lets other bodies run in between. The observation
 * loop runs outside that strand: it waits for a phone, polls, picks a sleep from the resulting
 * state and repeats. A poll fetches, compares with the stored state, reports the differences and
 * stores the new state last. Exports share one folder, so they are numbered and only the newest
 * one queued may report it.
 */
#include "presentation/presentation_manager.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "core/log.h"
#include "core/setting_keys.h"
#include "presentation/clients/apple_script.h"
#include "presentation/export/slides_data_directory.h"
#include "presentation/guide_state.h"

namespace vt {
namespace {

void logPresentation(AppLogLevel level, const std::string& text) { LogChannel::presentation().log(level, text); }

// Rethrowing is how the type inside an exception_ptr is recovered. `failure` must not be null,
// since rethrowing a null pointer is undefined.
std::string errorText(std::exception_ptr failure) {
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// The mutex guards both other members. The dependencies are consumed when the instance is made,
// and the instance then stays for the life of the process.
struct SharedConfiguration {
    std::mutex mutex;
    std::optional<PresentationManager::Dependencies> dependencies;
    std::shared_ptr<PresentationManager> instance;
};

// A function-local static is built on first use, and the language makes that first use
// thread-safe.
SharedConfiguration& sharedConfiguration() {
    static SharedConfiguration configuration;
    return configuration;
}

// The export's block on the script queue: restore from the cache or export
// afresh into the export folder. It touches only what it was given and the file
// system, and never fails: every failure is logged and gives no folder.
std::optional<std::filesystem::path> exportOnScriptQueue(PresentationClient& client, PresenterAppType appType,
                                                         const SlideImageCache& cache,
                                                         const std::optional<std::filesystem::path>& base) {
    // Both calls below go through this lambda, so a restore and an export work on the same folder:
    // the one under `base` if given, the default one otherwise.
    const auto prepareFolder = [&base] {
        return base ? prepareSlidesDataDirectory(*base) : prepareSlidesDataDirectory();
    };
    // Asks the client afresh on each call instead of remembering the answer, which lets the key
    // from before an export be compared with the one after it.
    const auto documentKey = [&]() -> std::optional<std::string> {
        std::optional<DocumentIdentity> identity;
        try {
            identity = client.documentIdentity();
        } catch (...) {
            return std::nullopt;  // no identity: nothing to cache by
        }
        if (!identity) return std::nullopt;
        return cache.cacheKey(identity->path, identity->isModified, identity->slideCount, appType);
    };
    const auto failed = [](const std::string& why) {
        logPresentation(AppLogLevel::error, "PresentationManager: Failed to export slide images: " + why);
        return std::optional<std::filesystem::path>{};
    };

    // Taken before the export begins. Without a key the cache is neither read nor written, but the
    // export still goes ahead.
    const auto key = documentKey();
    if (key) {
        try {
            const auto folder = prepareFolder();
            if (cache.restore(*key, folder)) {
                logPresentation(AppLogLevel::information,
                                "PresentationManager: Using cached slide images, skipping export.");
                return folder;
            }
        } catch (...) {
            // A folder that cannot be prepared or a failed restore: export afresh below.
        }
    }

    std::filesystem::path folder;
    try {
        folder = prepareFolder();  // emptied again, also after a failed restore
    } catch (...) {
        return failed(errorText(std::current_exception()));
    }
    try {
        client.exportSlideImages(folder);
    } catch (...) {
        return failed(errorText(std::current_exception()));
    }

    // With an error_code the iterator does not throw. A folder that opens but has no entries
    // equals the end iterator and counts as a failed export, even though the client reported no
    // error.
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error || entries == std::filesystem::directory_iterator()) {
        return failed("no files found in " + folder.string());
    }

    // A document saved, edited or replaced during the export has another key by now.
    if (key && documentKey() == key) cache.store(*key, folder);
    return folder;
}

}  // namespace

// ---- Free functions ----

PresenterAppType selectedPresenterAppType(const UserDefaults& defaults) {
    return presenterAppTypeFromSetting(defaults.integerForKey(setting_keys::kSelectedProfile));
}

// Reads the two permissions through `permissions`, the rest from the settings and the guide
// window's state. The result can change between two calls, so the poll and the commands ask again
// each time.
bool isGuideSetupComplete(const UserDefaults& defaults, PermissionProvider& permissions) {
    // All four are read every time, whatever the earlier ones gave.
    const bool onboarded = defaults.boolForKey(setting_keys::kOnboardingCompleted);
    const bool trusted = permissions.isAccessibilityTrusted();
    const bool bluetoothAllowed = permissions.isBluetoothAllowed();
    const bool guideShowing = isGuideShowing();
    return onboarded && trusted && bluetoothAllowed && !guideShowing;
}

// Google Slides is answered before any permission is queried.
bool needsGuideSetup(PresenterAppType appType, const UserDefaults& defaults, PermissionProvider& permissions) {
    if (appType == PresenterAppType::googleSlides) return false;
    return !isGuideSetupComplete(defaults, permissions);
}

// ---- The transition of one poll ----

struct PresentationManager::Transition {
    // Compares the stored state with the fetched one. Both are held by reference, so they must
    // outlive this object; pollBody() keeps them as locals of the same coroutine.
    const std::optional<PresentationStateInfo>& previous;
    const PresentationStateInfo& current;
    PresenterAppType appType;

    // False without a previous state, so a slideshow already running at the first poll counts as
    // one that just started.
    bool wasPlaying() const { return previous && previous->status == PresentationState::playing; }
    bool isPlaying() const { return current.status == PresentationState::playing; }

    bool keynoteSlideshowStarted() const {
        return appType == PresenterAppType::keynote && isPlaying() && !wasPlaying();
    }
    bool slideshowEnded() const { return !isPlaying() && wasPlaying(); }
    // The first state fetched counts as a change, whatever its status.
    bool statusChanged() const { return !previous || previous->status != current.status; }
    bool nameChanged() const {
        if (!current.name || current.name->empty()) return false;  // a name that goes away is not reported
        // The comparison is with the last stored state, not the last reported name. If polls give
        // "A", no name, then "A" again, the second is not reported but is stored, so the third is
        // reported as new.
        return !previous || !previous->name || !canonicallyEqual(*previous->name, *current.name);
    }
    // A note alone never counts; a Keynote slideshow that just started always does.
    bool slideInfoChanged() const {
        // Going from slide 3 of 10 to 4 of 10 counts, and so does 3 of 10 becoming 3 of 11. The
        // Keynote case makes slide 3 of 10 count again when its slideshow starts on the same
        // slide.
        return keynoteSlideshowStarted() || !previous || previous->currentSlideIndex != current.currentSlideIndex ||
               previous->slidesCount != current.slidesCount;
    }
};

// ---- Creation ----

PresentationManager::PresentationManager(Dependencies dependencies)
    : Actor(dependencies.executor), deps_(std::move(dependencies)) {
    // A caller may pass a null clock explicitly; the loop uses the clock without checking it.
    if (!deps_.clock) deps_.clock = AsyncClock::system();
}

// While the loop waits for a phone it holds no strong reference, so the manager can be destroyed
// then. Cancelling the task ends that wait.
PresentationManager::~PresentationManager() { observationTask_.cancel(); }

// The constructor is private, which rules out std::make_shared. The manager has to be owned by a
// shared_ptr because its entry points call shared_from_this().
std::shared_ptr<PresentationManager> PresentationManager::create(Dependencies dependencies) {
    return std::shared_ptr<PresentationManager>(new PresentationManager(std::move(dependencies)));
}

// A later call replaces the earlier dependencies until shared() has made the instance; after that
// the call has no effect.
void PresentationManager::configureShared(Dependencies dependencies) {
    auto& shared = sharedConfiguration();
    std::lock_guard lock(shared.mutex);
    if (!shared.instance) shared.dependencies = std::move(dependencies);
}

std::shared_ptr<PresentationManager> PresentationManager::shared() {
    auto& shared = sharedConfiguration();
    std::lock_guard lock(shared.mutex);
    // Moving out of the optional leaves it engaged with a moved-from value. The test for an
    // existing instance keeps that value from being used a second time.
    if (!shared.instance && shared.dependencies) shared.instance = create(std::move(*shared.dependencies));
    return shared.instance;
}

// ---- Entry points ----

asio::awaitable<void> PresentationManager::setDelegate(std::weak_ptr<PresentationManagerDelegate> delegate) {
    // The body captures `self` so that the manager outlives the work, even if the caller's own
    // reference goes away meanwhile. The other entry points do the same.
    auto self = shared_from_this();
    auto body = [self, delegate = std::move(delegate)]() -> asio::awaitable<void> {
        self->delegate_ = delegate;
        co_return;
    };
    co_await onActor(std::move(body));
}

asio::awaitable<void> PresentationManager::replayCurrentSnapshot() {
    auto self = shared_from_this();
    auto body = [self]() { return self->replayBody(); };
    co_await onActor(std::move(body));
}

asio::awaitable<void> PresentationManager::handlePresentationCommand(Message message) {
    auto self = shared_from_this();
    // commandBody() takes the message by value, so its coroutine frame owns a copy that lasts
    // across its suspensions.
    auto body = [self, message = std::move(message)]() { return self->commandBody(message); };
    co_await onActor(std::move(body));
}

asio::awaitable<void> PresentationManager::startObserving() {
    auto self = shared_from_this();
    auto body = [self]() -> asio::awaitable<void> {
        self->startObservingOnStrand();
        co_return;
    };
    co_await onActor(std::move(body));
}

asio::awaitable<void> PresentationManager::stopObserving() {
    auto self = shared_from_this();
    auto body = [self]() -> asio::awaitable<void> {
        self->stopObservingOnStrand();
        co_return;
    };
    co_await onActor(std::move(body));
}

// Tells whether a task is held, not whether a poll is running: it turns false as soon as a stop is
// carried out, while the last poll may still be finishing.
asio::awaitable<bool> PresentationManager::isObserving() {
    auto self = shared_from_this();
    auto body = [self]() -> asio::awaitable<bool> { co_return self->observationTask_.isValid(); };
    co_return co_await onActor(std::move(body));
}

asio::awaitable<void> PresentationManager::pollPresenterState() {
    auto self = shared_from_this();
    auto body = [self]() { return self->pollBody(); };
    // Entered without the caller's cancellation: stopping the loop must not break
    // off a poll under way (a half-sent report, an export cut short); the loop
    // ends before its next poll instead.
    co_await asio::co_spawn(strand(), std::move(body),
                            asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
}

// `client` is captured by reference and used from the script queue, so it must stay alive until
// this awaitable completes.
asio::awaitable<void> PresentationManager::exportSlideImages(PresentationClient& client, PresenterAppType appType) {
    auto self = shared_from_this();
    auto body = [self, &client, appType]() { return self->exportBody(client, appType); };
    co_await onActor(std::move(body));
}

asio::awaitable<void> PresentationManager::updateFetchState(PresenterFetchState state) {
    auto self = shared_from_this();
    auto body = [self, state = std::move(state)]() -> asio::awaitable<void> {
        self->updateFetchStateOnStrand(state);
        co_return;
    };
    co_await onActor(std::move(body));
}

// ---- Observation loop ----

void PresentationManager::startObservingOnStrand() {
    // A second start while a loop is held changes nothing; a stop clears the task and so makes a
    // new start possible.
    if (observationTask_.isValid()) return;
    // A loop stopped during its poll finishes that poll first; the new loop waits
    // for it, so two loops never poll at once.
    auto previousLoop = std::exchange(lastLoopFinished_, std::make_shared<OneShot<bool>>());
    // After start, stop, start, the second loop is given the first loop's one-shot to wait on and
    // a completer for its own. On the very first start there is no previous one-shot, and the loop
    // begins at once.
    auto finished = lastLoopFinished_->completer();
    std::weak_ptr<PresentationManager> weakSelf = weak_from_this();
    auto body = [weakSelf, previousLoop, finished]() { return observe(weakSelf, previousLoop, finished); };
    observationTask_ = Task::spawn(deps_.executor, std::move(body));
}

void PresentationManager::stopObservingOnStrand() {
    observationTask_.cancel();
    // Dropping the task makes isObserving() false at once. lastLoopFinished_ is left in place,
    // since the next start needs it to wait for this loop's end.
    observationTask_ = Task();
}

// Hops to the strand because observe() calls it from outside, where currentState_ may not be read
// directly.
asio::awaitable<bool> PresentationManager::isPlaying() {
    auto self = shared_from_this();
    auto body = [self]() -> asio::awaitable<bool> {
        co_return self->currentState_ && self->currentState_->status == PresentationState::playing;
    };
    co_return co_await onActor(std::move(body));
}

// Static, with its arguments by value, so the coroutine does not depend on a manager that may be
// destroyed while it is suspended.
asio::awaitable<void> PresentationManager::observe(std::weak_ptr<PresentationManager> weakSelf,
                                                   std::shared_ptr<OneShot<bool>> previousLoop,
                                                   OneShot<bool>::Completer finished) {
    if (previousLoop) co_await previousLoop->wait();
    auto self = weakSelf.lock();
    // With the manager gone no later loop can be started, so nobody is left to wait for
    // `finished`.
    if (!self) co_return;
    while (!(co_await isCancelled())) {
        // No phone, no one to tell: wait for one without a timer or a poll.
        const unsigned seen = self->phoneGeneration();
        if (!(co_await self->anyPhoneConnected())) {
            // The shared wake object is taken out before `self` is released, because it can only
            // be reached through the manager. Releasing `self` keeps an idle wait from holding the
            // manager alive.
            auto wake = self->phoneWake_;
            self.reset();
            co_await waitForPhoneChange(std::move(wake), seen);
            self = weakSelf.lock();
            if (!self) break;
            // A wake-up proves only that something changed or the loop was cancelled, so both
            // questions are asked again from the top.
            continue;
        }
        co_await self->pollPresenterState();
        // Uses the state the poll just left behind: 250 ms while playing, 1500 ms otherwise. A
        // failed fetch keeps the earlier state, so an error in the middle of a slideshow keeps the
        // quick pace.
        const auto interval = (co_await self->isPlaying()) ? kPlayingPollInterval : kIdlePollInterval;
        // A cancelled sleep ends early; the check above then ends the loop.
        co_await self->deps_.clock->sleep(interval);
    }
    // Lets a loop started after a stop begin its own polling.
    finished.complete(true);
}

// The count goes up even when no loop is waiting. If the loop read generation 4, was told there is
// no phone, and one connects before the wait is set up, it finds 5 and does not wait.
void PresentationManager::phonesDidChange() {
    std::lock_guard lock(phoneWake_->mutex);
    ++phoneWake_->generation;
    if (!phoneWake_->timer) return;
    // A timer may not be used from several threads at once, so the cancel runs on the waiting
    // loop's executor. The posted handler shares ownership of the wake object and therefore does
    // not need the manager.
    asio::post(phoneWake_->executor, [wake = phoneWake_] {
        std::lock_guard lock(wake->mutex);
        // Checked again because the wait may have ended since the post. If a later wait has begun
        // by then, it is woken too, which costs one extra question.
        if (wake->timer) wake->timer->cancel();
    });
}

unsigned PresentationManager::phoneGeneration() const {
    std::lock_guard lock(phoneWake_->mutex);
    return phoneWake_->generation;
}

asio::awaitable<bool> PresentationManager::anyPhoneConnected() {
    // Without a source to ask, the loop polls as if a phone were connected. This runs outside the
    // strand and may read deps_ because only the constructor changes it.
    if (!deps_.deviceAuthorization || !deps_.main) co_return true;
    auto authorization = deps_.deviceAuthorization;
    auto ask = [authorization] { return authorization->hasConnectedPhones(); };
    try {
        co_return co_await onMain(*deps_.main, std::move(ask));
    } catch (...) {
        co_return false;  // no answer: the main thread is going away
    }
}

asio::awaitable<void> PresentationManager::waitForPhoneChange(std::shared_ptr<PhoneWake> wake, unsigned seen) {
    const auto executor = co_await asio::this_coro::executor;
    // An expiry at the largest time point makes this a wait that ends only by cancellation.
    asio::steady_timer timer(executor, asio::steady_timer::time_point::max());
    {
        // The cancel is posted to this executor, so it runs only once the wait below has begun.
        std::lock_guard lock(wake->mutex);
        // The comparison and the registration share one lock with the increment, so a change is
        // either seen here or finds the timer registered. The lock is released before the
        // coroutine suspends.
        if (wake->generation != seen) co_return;
        wake->timer = &timer;
        wake->executor = executor;
    }
    try {
        co_await timer.async_wait(asio::use_awaitable);
    } catch (const std::system_error&) {
        // woken, or the loop was cancelled
    }
    std::lock_guard lock(wake->mutex);
    // The timer is a local of this coroutine, so its address must be withdrawn before it is
    // destroyed.
    wake->timer = nullptr;
}

// ---- Poll ----

bool PresentationManager::gateHolds(PresenterAppType appType) const {
    // Setup cannot be checked without both objects, so everything but Google Slides is held back.
    // With no defaults chosenApp() gives PowerPoint, and polls and commands then return without
    // calling a client.
    if (!deps_.defaults || !deps_.permissions) return appType != PresenterAppType::googleSlides;
    return needsGuideSetup(appType, *deps_.defaults, *deps_.permissions);
}

PresenterAppType PresentationManager::chosenApp() const {
    return deps_.defaults ? selectedPresenterAppType(*deps_.defaults) : PresenterAppType::powerPoint;
}

asio::awaitable<void> PresentationManager::pollBody() {
    // Read once, so the whole poll deals with one application even if the setting changes while it
    // is suspended.
    const PresenterAppType appType = chosenApp();
    if (gateHolds(appType)) co_return;
    PresentationClient& client = deps_.clients->client(appType);

    std::optional<PresentationStateInfo> fetched;
    std::exception_ptr failure;
    try {
        auto fetch = [&client] { return client.fetchPresentationState(); };
        fetched = co_await perform(std::move(fetch));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // currentState_ is left alone, so a replay still gives the last known state, and an
        // unchanged state is not reported again once fetching works.
        updateFetchStateOnStrand(fetchStateForFailure(failure));
        co_return;
    }

    const PresentationStateInfo state = fetched.value_or(PresentationStateInfo{});
    // Comes before the equality test so that recovery from an error is reported even when the
    // presentation itself has not changed. A fetch that gives no state still counts as available.
    updateFetchStateOnStrand(PresenterFetchState::available());
    if (currentState_ && *currentState_ == state) co_return;

    // Other calls run on the manager while this poll is suspended; they see the
    // previous state, which is replaced only at the end.
    const std::optional<PresentationStateInfo> previous = currentState_;
    const Transition transition{previous, state, appType};

    bool showKeynoteWarning = false;
    if (transition.keynoteSlideshowStarted()) {
        // The flag covers one start: commandBody() sets it, and the poll that sees the slideshow
        // begin clears it. A later start without the command then brings the warning.
        if (didStartKeynoteWithExport_) {
            didStartKeynoteWithExport_ = false;
        } else {
            logPresentation(AppLogLevel::information,
                            "PresentationManager: Keynote slideshow started outside Vantorelle; slide previews are "
                            "unavailable");
            showKeynoteWarning = true;
        }
    }
    if (transition.slideshowEnded()) {
        didStartKeynoteWithExport_ = false;
        // After the slideshow has ended a replay no longer offers its images.
        currentSlideImagesDirectory_.reset();
        slideImagesDirectoryIsCurrent_ = false;
    }
    if (transition.statusChanged()) {
        // `d` holds a strong reference, which keeps the delegate alive across the suspension.
        if (auto d = delegate()) co_await d->presentationStateDidChange(state.status, showKeynoteWarning);
        // PowerPoint is exported once its slideshow plays, Keynote before its start in
        // commandBody(). The status has already been reported, but the name and slide info below
        // wait until this export is over.
        if (transition.isPlaying() && appType == PresenterAppType::powerPoint) co_await exportBody(client, appType);
    }
    if (transition.nameChanged()) {
        if (auto d = delegate()) d->presentationNameDidChange(*state.name);
    }
    // A zero index or count is stored but not reported. Going from 3 of 10 to 0 of 10 is silent,
    // and the return to 3 of 10 is reported because it differs from the stored 0.
    if (transition.slideInfoChanged() && state.slidesCount != 0 && state.currentSlideIndex != 0) {
        if (auto d = delegate())
            d->slideInfoDidChange(state.currentSlideIndex, state.slidesCount, state.note.value_or(""));
    }
    currentState_ = state;
}

// `failure` must not be null. An AppleScriptError keeps its kind and details, while other
// exceptions are reduced to their text.
PresenterFetchState PresentationManager::fetchStateForFailure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const AppleScriptError& e) {
        switch (e.kind()) {
            case AppleScriptError::Kind::applicationNotInstalled:
                return PresenterFetchState::appNotInstalled(e.appType());
            case AppleScriptError::Kind::executionFailed: return PresenterFetchState::otherDic(e.errorDictionary());
            case AppleScriptError::Kind::permissionMissing: return PresenterFetchState::permissionMissing();
            case AppleScriptError::Kind::scriptNotCompilable: return PresenterFetchState::notCompilable();
        }
        // Reached only if the kind matches none of the cases above.
        return PresenterFetchState::otherErr(e.what());
    } catch (const std::exception& e) {
        return PresenterFetchState::otherErr(e.what());
    } catch (...) {
        return PresenterFetchState::otherErr("unknown error");
    }
}

void PresentationManager::updateFetchStateOnStrand(const PresenterFetchState& state) {
    // The same failure at every poll is logged and reported once, until the state changes.
    if (state == currentFetchState_) return;
    logPresentation(AppLogLevel::information,
                    "PresentationManager: Presenter fetch state changed; state=" + state.description());
    // Stored even when there is no delegate. One that is set later is not told of this state until
    // a different one arrives.
    currentFetchState_ = state;
    if (auto d = delegate()) d->presenterFetchStateDidChange(state);
}

// ---- Commands ----

asio::awaitable<void> PresentationManager::commandBody(Message message) {
    const PresenterAppType appType = chosenApp();
    if (gateHolds(appType)) {
        logPresentation(AppLogLevel::information,
                        "PresentationManager: Deferring presentation command until guide setup is completed");
        // The message is not stored, so completing the guide does not carry it out later.
        co_return;
    }
    PresentationClient& client = deps_.clients->client(appType);
    const bool fromCurrent = message.type == MessageType::startSlideshowFromCurrent;
    if (message.type != MessageType::startSlideshow && !fromCurrent) {
        // Commands other than the two slideshow starts go to the keyboard manager; without one
        // they have no effect.
        if (deps_.keyboardManager) co_await deps_.keyboardManager->perform(message);
        co_return;
    }

    if (appType == PresenterAppType::keynote) {
        // Awaited, so the Keynote slideshow starts only after the export has finished, failed or
        // been skipped.
        co_await exportBody(client, appType);
        // Set before the start script is queued, so the poll that sees the
        // slideshow start always sees the flag; whatever the export did.
        didStartKeynoteWithExport_ = true;
    }

    bool started = false;
    std::exception_ptr failure;
    try {
        auto start = [&client, fromCurrent] {
            return fromCurrent ? client.startSlideshowFromCurrentSlide() : client.startSlideshow();
        };
        started = co_await perform(std::move(start));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The next successful fetch in pollBody() sets the state back to available.
        updateFetchStateOnStrand(fetchStateForFailure(failure));  // no key press, no retry
        co_return;
    }
    // A client that returns false without throwing has not started the slideshow, and the keyboard
    // manager is then given the same message as a fallback.
    if (!started && deps_.keyboardManager) co_await deps_.keyboardManager->perform(message);
}

// ---- Replay ----

asio::awaitable<void> PresentationManager::replayBody() {
    // Nothing can be replayed before a poll has stored a state.
    if (!currentState_) co_return;
    logPresentation(AppLogLevel::information, "PresentationManager: Replaying current presentation snapshot");
    PresentationSnapshot snapshot{*currentState_, reportableSlideImagesDirectory()};
    if (auto d = delegate()) co_await d->replaySnapshot(std::move(snapshot));
}

std::optional<std::filesystem::path> PresentationManager::reportableSlideImagesDirectory() const {
    // The path can be set while the flag is false, for example after a failed or overtaken export,
    // so the flag decides.
    if (!slideImagesDirectoryIsCurrent_) return std::nullopt;
    return currentSlideImagesDirectory_;
}

// ---- Export ----

asio::awaitable<void> PresentationManager::exportBody(PresentationClient& client, PresenterAppType appType) {
    bool onlyLegacy = false;
    if (deps_.deviceAuthorization && deps_.main) {
        auto authorization = deps_.deviceAuthorization;
        auto ask = [authorization] { return authorization->hasOnlyLegacyConnections(); };
        try {
            onlyLegacy = co_await onMain(*deps_.main, std::move(ask));
        } catch (...) {
            onlyLegacy = false;  // no answer (the main thread is going away): export as with no phone
        }
    }
    if (onlyLegacy) {
        LogChannel::general().log(AppLogLevel::information,
                                  "PresentationManager: Skipping slide export, only legacy clients are connected.");
        // Returns before the export is numbered, so images reported earlier stay available to a
        // replay.
        co_return;
    }

    // From here on the folder's earlier images are going away: they are not
    // reported again, not even by a replay while this export runs or after it fails.
    const std::uint64_t exportNumber = ++exportsQueued_;
    slideImagesDirectoryIsCurrent_ = false;
    // This announcement does not guarantee a matching slideImagesDidExport(): a failed or
    // overtaken export ends without one.
    if (auto d = delegate()) d->slideImagesWillExport();

    // The cache and base folder are copied in, so the block on the script queue does not read the
    // manager's fields from outside the strand.
    auto work = [&client, appType, cache = deps_.slideImageCache, base = deps_.temporaryDirectory] {
        return exportOnScriptQueue(client, appType, cache, base);
    };
    std::optional<std::filesystem::path> folder;
    try {
        folder = co_await perform(std::move(work));
    } catch (...) {
        folder.reset();  // the block logs its own failures; nothing else can reach here
    }
    if (!folder) co_return;

    currentSlideImagesDirectory_ = *folder;
    // A newer export has been queued meanwhile: it empties and refills this very
    // folder, and reports it itself.
    if (exportNumber != exportsQueued_) co_return;
    // If export 1 is suspended when export 2 is queued, exportsQueued_ is 2: export 1 finishes,
    // finds 1 != 2 and stays silent, and export 2 gets here and reports the folder.
    slideImagesDirectoryIsCurrent_ = true;
    if (auto d = delegate()) d->slideImagesDidExport(*folder);
}

}  // namespace vt
