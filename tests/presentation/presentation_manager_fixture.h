/*
 * Builds a presentation manager in a small closed world and takes it down again in a fixed order.
 * A test shapes the simulated presenter, the defaults, the permissions and the clock, then calls
 * make(), which hands those same objects to the manager and installs the recording delegate.
 * Coroutines go through run(), which waits on the test thread for the result, so recorded events
 * can be checked on the next line. Keyboard rebuilds are sent to a separate main thread instead.
 * The members depend on their declaration order, because destruction runs it backwards.
 */
#pragma once

#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <memory>
#include <thread>

#include "core/async/main_actor.h"
#include "core/async/runtime.h"
#include "core/user_defaults.h"
#include "presentation/clients/apple_script.h"
#include "presentation/clients/presentation_clients.h"
#include "presentation/guide_state.h"
#include "presentation/keyboard_manager.h"
#include "presentation/presentation_manager.h"
#include "support/fake_input_injector.h"
#include "support/fake_permissions.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "support/recording_presentation_delegate.h"
#include "support/simulated_presenter.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace vt::test {

// A main thread of its own, as the application has one.
class MainThread {
public:
    // The thread starts in the last initializer, once the context, actor and guard exist. The
    // guard keeps run() from returning while no work is queued.
    MainThread() : actor_(context_), guard_(asio::make_work_guard(context_)), thread_([this] { context_.run(); }) {}
    ~MainThread() {
        guard_.reset();
        // stop() makes run() return without draining the queue, so handlers still waiting are
        // dropped. The join must come before the members go away, since the thread is still inside
        // context_.
        context_.stop();
        thread_.join();
    }
    MainActor& actor() { return actor_; }

private:
    // The context stays first and the thread last: the actor and guard take the context while
    // being built, and the thread runs it.
    asio::io_context context_;
    IoContextMainActor actor_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::thread thread_;
};

// A presentation manager over the simulated presenter, with every collaborator a
// double the test controls: permissions, device authorisation, a manual clock, a
// recording delegate, a keyboard manager posting to a fake injector.
class PresentationManagerFixture : public testing::Test {
protected:
    using App = SimulatedPresenter::App;
    using ScriptKind = SimulatedPresenter::ScriptKind;
    using Kind = RecordingPresentationDelegate::Kind;

    PresentationManagerFixture() : defaults(dir / "settings.json") {
        std::filesystem::create_directories(temporaryDirectory());
        // With onboarding stored and the guide flag cleared, a test starts with the gate open. The
        // flag belongs to no fixture object, so it is set here and cleared again in the
        // destructor.
        defaults.setBool("OnboardingCompletedV2", true);
        setGuideShowing(false);
        sim->installPowerPoint().installKeynote();
        keyboard = KeyboardManager::create(main.actor(), injector, defaults,
                                           KeyboardManager::Options{std::chrono::milliseconds(0)});
    }

    ~PresentationManagerFixture() override {
        setGuideShowing(false);
        // The manager is null when a test never called make(). The loop is stopped before held
        // reports are released, so a poll suspended in a report can finish without another round
        // following it.
        if (manager) runAwaitable(runtime.executor(), manager->stopObserving());
        delegate->releaseAwaitedReports();
        sim->setScriptHook({});
        appleScriptQueue().runSync([] {});  // nothing of ours left on the script queue
    }

    std::filesystem::path temporaryDirectory() const { return dir.path() / "tmp"; }
    // Tests compare this path with the folder the manager reports, so the last part must match the
    // name the manager uses under its temporary directory.
    std::filesystem::path slidesFolder() const { return temporaryDirectory() / "SlidesData"; }
    std::filesystem::path cacheRoot() const { return dir.path() / "cache"; }

    PresentationManager& make() {
        PresentationManager::Dependencies deps;
        deps.executor = runtime.executor();
        deps.main = &main.actor();
        deps.keyboardManager = keyboard;
        deps.deviceAuthorization = authorization;
        deps.clients = std::make_shared<PresentationClients>(sim, sim);
        deps.permissions = permissions;
        deps.defaults = &defaults;
        deps.slideImageCache = SlideImageCache(SlideImageCache::kDefaultMaxEntryCount,
                                               SlideImageCache::kDefaultMaxTotalBytes, cacheRoot());
        deps.temporaryDirectory = temporaryDirectory();
        deps.clock = clock;
        manager = PresentationManager::create(std::move(deps));
        // Waiting here puts the delegate in place before the first poll, so no early report is
        // missed.
        run(manager->setDelegate(delegate));
        return *manager;
    }

    template <class T>
    T run(asio::awaitable<T> awaitable) {
        return runAwaitable(runtime.executor(), std::move(awaitable));
    }

    // As the menu's presenter picker does: store the choice, then rebuild the keys.
    void choose(PresenterAppType app) {
        // Works before or after make(), because a poll picks up the stored choice when it runs.
        // The rebuild is awaited, so the keys match the new presenter once this returns.
        defaults.setInteger("SelectedProfile", static_cast<int>(app));
        auto rebuild = [this, app] { keyboard->updateKeyboardEvents(app); };
        run(onMain(main.actor(), std::move(rebuild)));
    }
    void poll() { run(manager->pollPresenterState()); }
    void command(MessageType type) { run(manager->handlePresentationCommand(Message{0, type, std::nullopt})); }
    void replay() { run(manager->replayCurrentSnapshot()); }

    std::size_t cacheEntryCount() const {
        std::error_code error;
        std::size_t n = 0;
        // A missing folder sets the error and gives an end iterator, so a cache never written to
        // counts as 0 instead of throwing.
        for (auto it = std::filesystem::directory_iterator(cacheRoot() / "entries", error);
             !error && it != std::filesystem::directory_iterator(); ++it) {
            ++n;
        }
        return n;
    }

    static std::vector<KeyEvent> stroke(KeyCode code, std::uint64_t flags = 0) {
        // The flags go on the first event only; the second has 0 whatever was passed in.
        return {KeyEvent{code, true, flags}, KeyEvent{code, false, 0}};
    }

    // Comes before the defaults, whose file path is built from it in the constructor.
    TempDir dir;
    UserDefaults defaults;
    MainThread main;
    std::shared_ptr<SimulatedPresenter> sim = std::make_shared<SimulatedPresenter>();
    std::shared_ptr<FakeInputInjector> injector = std::make_shared<FakeInputInjector>();
    std::shared_ptr<FakePermissionProvider> permissions = std::make_shared<FakePermissionProvider>();
    std::shared_ptr<FakeDeviceAuthorization> authorization = std::make_shared<FakeDeviceAuthorization>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<RecordingPresentationDelegate> delegate = std::make_shared<RecordingPresentationDelegate>();
    std::shared_ptr<KeyboardManager> keyboard;
    LogCapture logs;
    // Last, so its threads stop before anything a running poll might touch goes away.
    Runtime runtime{2};
    // Null until make(). Declared after the runtime, so this reference is dropped while the
    // executor still exists.
    std::shared_ptr<PresentationManager> manager;
};

}  // namespace vt::test
