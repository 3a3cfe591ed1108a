// The guide model with the application's collaborators: the real setup
// service over the simulated presenter, the menu's model and keyboard manager,
// and the window manager with the plain guide window.
#include <gtest/gtest.h>

#include <QShortcut>
#include <QLabel>
#include <QPushButton>
#include <atomic>
#include <thread>

#include "app/localizer.h"
#include "app/qt_app.h"
#include "app/view_models/menu_model.h"
#include "guide/model/guide_buttons.h"
#include "guide/views/guide_window_factory.h"
#include "guide/views/guide_view.h"
#include "guide_model_fixture.h"
#include "presentation/clients/apple_script.h"
#include "support/fake_input_injector.h"
#include "support/manual_clock.h"
#include "support/simulated_presenter.h"

namespace vt::test {
namespace {

using App = SimulatedPresenter::App;
using ScriptKind = SimulatedPresenter::ScriptKind;

// ---- The real setup service ----

class GuideWithSetupServiceTest : public GuideModelTest {
protected:
    // The base class and its temporary folder exist by now, so the folder handed to the setup
    // service can be created before any test builds the service.
    GuideWithSetupServiceTest() { std::filesystem::create_directories(dir / "tmp"); }
    // Runs before the fixture's own destructor, so the runtime is still going. The hook is taken
    // off first, because it may refer to local variables of a test that has ended. The empty job
    // then has to get its turn on the script queue before the teardown goes on.
    ~GuideWithSetupServiceTest() override {
        sim->setScriptHook(nullptr);
        appleScriptQueue().runSync([] {});
    }

    // Replaces one collaborator, the setup service, and leaves the permissions, window, settings
    // and clock of the fixture faked. The simulated presenter fills two of the service's roles, so
    // the tests can steer both through `sim`.
    GuideViewModel& makeWithService() {
        auto deps = dependencies();
        deps.setupService = std::make_shared<PresenterSetupService>(
            PresenterSetupService::Dependencies{sim, sim, dir / "tmp", asyncClock});
        return make(std::move(deps));
    }

    // Shared with the service, so a test can install applications, deny automation or hook scripts
    // on the very object the service uses.
    std::shared_ptr<SimulatedPresenter> sim = std::make_shared<SimulatedPresenter>();
    // Separate from the fixture's `clock`, which belongs to the model's poll; moving one does not
    // move the other.
    std::shared_ptr<ManualClock> asyncClock = std::make_shared<ManualClock>(ManualClock::Mode::autoAdvance);
};

TEST_F(GuideWithSetupServiceTest, APassingProbeLeadsPowerPointToTheSlideImagePage) {
    sim->installPowerPoint();
    auto& m = makeWithService();
    toAutomationPage(PresenterAppType::powerPoint);
    m.runAutomationSetup();
    // The service runs on the runtime's thread, so the status and page can be read only after its
    // one post has arrived and been run.
    runMainAfterPosts(1);
    EXPECT_EQ(m.automationStatus(), GuideSetupStatus::succeeded);
    EXPECT_EQ(m.currentPage(), GuidePage::slideImages);
}

TEST_F(GuideWithSetupServiceTest, DeniedAutomationFailsWithPowerPointsText) {
    sim->installPowerPoint().denyAutomation(App::powerPoint);
    auto& m = makeWithService();
    toAutomationPage(PresenterAppType::powerPoint);
    m.runAutomationSetup();
    runMainAfterPosts(1);
    EXPECT_EQ(m.automationStatus(), GuideSetupStatus::failed);
    // The user gets the general PowerPoint text, while the exact reason goes to the log line
    // checked next.
    EXPECT_EQ(m.automationErrorMessage(), localized("guide_automation_powerpoint_failed"));
    EXPECT_TRUE(logs.hasExact(AppLogLevel::error, LogChannel::permission(),
                              "GuideViewModel: Automation setup failed for app=0, error=automationPermissionMissing"));
}

TEST_F(GuideWithSetupServiceTest, SkippingAHeldPreflightWritesAndLogsNothing) {
    sim->installPowerPoint();
    // Atomic because the hook reads and writes them on the thread that runs the script, while the
    // test uses them on its own.
    std::atomic<bool> held{false}, release{false};
    // Parks the preflight script inside the simulated presenter until `release` is set. Scripts of
    // other kinds return at once, so nothing else is held up.
    sim->setScriptHook([&](App, ScriptKind kind) {
        if (kind != ScriptKind::preflight) return;
        held = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    auto& m = makeWithService();
    m.selectPresenterApp(PresenterAppType::powerPoint);
    m.setCurrentPage(GuidePage::slideImages);
    const auto before = settingsBytes();
    m.runSlideImagePreflight();
    // Skipping earlier could catch the step before its script had started, which would be a
    // different case from the one tested here.
    ASSERT_TRUE(waitUntil([&] { return held.load(); }));

    m.skipSlideImages();
    EXPECT_EQ(m.currentPage(), GuidePage::onboarding);
    // Set after the skip has taken effect, so the preflight is certain to end too late.
    release = true;
    runMainAfterPosts(1);  // the preflight's outcome has come back, and is dropped

    EXPECT_EQ(m.slideImageStatus(), GuideSetupStatus::skipped);
    EXPECT_EQ(m.currentPage(), GuidePage::onboarding);
    // A preflight that was still applied would have stored the prepared flag and changed the file.
    EXPECT_EQ(settingsBytes(), before);
    // Covers every log level, unlike the table test for the steps, which looks at errors alone.
    EXPECT_TRUE(logs.matching("GuideViewModel").empty()) << logs.dump();
    EXPECT_EQ(window->activations, 0);
}

// ---- The presenter choice goes through the menu's model ----

TEST_F(GuideModelTest, TheGuidesChoiceMarksTheMenuAndRebuildsTheKeyStrokes) {
    auto injector = std::make_shared<FakeInputInjector>();
    auto keyboard = KeyboardManager::create(main, injector, defaults);
    auto mainModel = std::make_shared<MainViewModel>(defaults, keyboard, nullptr);
    // The presenter choice reaches the model through `mainModel` here. The fixture's own
    // choosePresenter, which records into `chosen`, is not used.
    GuideServices services;
    services.permissions = permissions;
    services.setupService = service;
    services.mainModel = mainModel;
    services.defaults = &defaults;
    services.main = &main;
    services.executor = runtime.executor();
    services.clock = clock;
    // guideDependencies() turns the application's services into the model's dependencies, so the
    // wiring under test is the application's and not the fixture's.
    auto& m = make(guideDependencies(services));

    m.selectPresenterApp(PresenterAppType::googleSlides);

    EXPECT_EQ(mainModel->presenterAppType(), PresenterAppType::googleSlides);
    // The menu state is filled from the main model, so a choice that got no further than the guide
    // would leave the wrong option checked.
    MenuState state;
    state.presenterAppType = mainModel->presenterAppType();
    // Each option must be checked exactly when it is Google Slides, which also rules out a second
    // mark left on the former choice.
    for (const auto& item : menuItems(state)) {
        for (const auto& option : item.options)
            EXPECT_EQ(option.checked, option.type == PresenterAppType::googleSlides);
    }
    // Loaded again from the file, so the stored value is compared and not the one in memory.
    UserDefaults stored(defaults.file());
    EXPECT_EQ(stored.integerForKey("SelectedProfile"), 2);
    // A second manager, built from the stored settings, supplies the expected key strokes. The
    // first was built before the choice, so the two can agree only if it has been rebuilt or reads
    // the setting anew.
    auto googleSlidesKeyboard = KeyboardManager::create(main, injector, stored);
    EXPECT_EQ(keyboard->startPresentation(), googleSlidesKeyboard->startPresentation());
    EXPECT_TRUE(logs.hasExact(AppLogLevel::information, LogChannel::presentation(),
                              "MainViewModel: Presenter app changed to 2; updating keyboard events"));
}

// ---- The plain guide window ----

class GuideWindowTest : public GuideModelTest {
protected:
    // The Qt application comes first, because no widget can be created without one. The window
    // delegate is shared by the whole process, so each test gives it its own settings and quit
    // counter and clears the close flag an earlier test may have left set.
    GuideWindowTest() {
        qtApp();
        auto& delegate = GuideWindowDelegate::shared();
        delegate.setDefaults(&defaults);
        delegate.setTerminate([this] { ++quits; });
        delegate.ignoreNextClose = false;
    }
    ~GuideWindowTest() override {
        // topLevelWidgets() returns a list by value, so deleting widgets does not disturb the
        // loop. The windows go while the fakes they use still exist.
        for (auto* widget : QApplication::topLevelWidgets()) delete widget;
        // The delegate lives on after the test, while the handler captures `this` and the settings
        // belong to the fixture, so both are taken back.
        GuideWindowDelegate::shared().setTerminate(nullptr);
        GuideWindowDelegate::shared().setDefaults(nullptr);
    }

    // The counterpart of the fixture's dependencies() for a window that builds its own model.
    // `windows` is included so that the model's close request reaches the real window manager.
    GuideServices services() {
        GuideServices s;
        s.permissions = permissions;
        s.setupService = service;
        s.settingsOpener = settings;
        s.windows = &windows;
        s.defaults = &defaults;
        s.main = &main;
        s.executor = runtime.executor();
        s.clock = clock;
        return s;
    }
    // Looks the window up anew on each call and gives null once it has closed, so tests check it
    // before use and do not keep the pointer across a close.
    GuideView* guide() { return dynamic_cast<GuideView*>(WindowManager::findWindow(WindowType::guide)); }
    // Return as the window's own shortcut receives it (an offscreen window is never active).
    void pressReturn() {
        // Emits the signal of each matching shortcut directly. The guide window must be open,
        // since the result of guide() is used unchecked.
        for (auto* shortcut : guide()->findChildren<QShortcut*>()) {
            if (shortcut->key() == QKeySequence(Qt::Key_Return)) Q_EMIT shortcut->activated();
        }
        // Brings the page up to date with the model, so the next press meets the buttons as they
        // now stand.
        guide()->flushChanges();
    }
    // The button of the page on screen whose text is `text`.
    QPushButton* pageButton(const std::string& text) {
        // Searches the current page alone, so a button with the same text on another page is not
        // taken by mistake. Gives null when no text matches, which the callers assert against.
        for (auto* button : guide()->currentPageView()->findChildren<QPushButton*>()) {
            if (button->text().toStdString() == text) return button;
        }
        return nullptr;
    }

    // Raised by the delegate's terminate handler, so a test can tell a quit from a plain close.
    int quits = 0;
    // The factory runs when the window is opened, not here. By then the fixture is complete, and
    // services() can hand out the address of this very member.
    WindowManager windows{{{WindowType::guide, [this] { return makeGuideWindow(services()); }}}};
};

TEST_F(GuideWindowTest, ACompletedGuideWithBothPermissionsClosesItselfWithoutQuitting) {
    defaults.setBool("OnboardingCompletedV2", true);
    windows.openWindow(WindowType::guide);
    processEvents();
    ASSERT_NE(guide(), nullptr);
    // Four intervals let the poll find both permissions and ask for the close.
    clock->advanceBy(GuideViewModel::kPermissionPollInterval * 4);
    runMain();
    // After the main context has run the queued work, Qt gets a turn for the events the close
    // leaves behind.
    processEvents();
    EXPECT_EQ(WindowManager::findWindow(WindowType::guide), nullptr);
    // A guide that closes by itself must not count as the user quitting the application.
    EXPECT_EQ(quits, 0);
    EXPECT_FALSE(isGuideShowing());
    // Exactly one line, so the close reported the disappearance and did not do so twice.
    EXPECT_EQ(logs.count("GuideViewModel: Guide disappeared; canceling permission observation"), 1u);
}

TEST_F(GuideWindowTest, ReturnPressesTheForwardButtonOnlyWhileItIsEnabled) {
    windows.openWindow(WindowType::guide);
    processEvents();
    ASSERT_NE(guide(), nullptr);
    // The model belongs to the window. The fixture's `model` stays null in this test, so helpers
    // such as toAutomationPage() cannot be used here.
    auto& m = guide()->model();
    ASSERT_EQ(m.currentPage(), GuidePage::presenterSelection);
    EXPECT_EQ(guide()->windowTitle().toStdString(), localized("guide_presenter_title"));

    pressReturn();  // Continue, with PowerPoint stored by default
    ASSERT_EQ(m.currentPage(), GuidePage::automation);
    EXPECT_EQ(guide()->windowTitle().toStdString(), localized("guide_automation_title"));
    service->setHold(true);
    pressReturn();  // the probe starts and disables the forward button
    ASSERT_EQ(m.automationStatus(), GuideSetupStatus::running);
    // The probe must be inside the service before the next press; otherwise the call count could
    // be right merely because the call had not arrived yet.
    ASSERT_TRUE(waitUntil([&] { return service->heldCount() == 1; }));
    // The forward button is disabled now, so this press must do nothing and the number of calls
    // stays at 1.
    pressReturn();
    EXPECT_EQ(service->calls().size(), 1u);
    auto* forward = pageButton(localized("guide_continue_to_macos_prompt"));
    ASSERT_NE(forward, nullptr);
    EXPECT_FALSE(forward->isEnabled());
    // Ends the first call with an error while the hold stays on, so the retry further down is held
    // in its turn.
    service->release(0, std::make_exception_ptr(PresenterSetupError::automationPermissionMissing()));
    runMainAfterPosts(1);
    // The model has changed without a key press, so the page must be refreshed by hand before its
    // buttons are looked up.
    guide()->flushChanges();
    ASSERT_EQ(m.automationStatus(), GuideSetupStatus::failed);
    // Looked up by its new text, since the forward action reads differently after a failure.
    auto* retry = pageButton(localized("guide_try_again"));
    ASSERT_NE(retry, nullptr);
    EXPECT_TRUE(retry->isEnabled());
    pressReturn();  // after a failure Return tries again
    EXPECT_EQ(m.automationStatus(), GuideSetupStatus::running);

    // The retry's call ends before the test does, so no step is left waiting.
    ASSERT_TRUE(waitUntil([&] { return service->heldCount() == 2; }));
    service->release(1);
    EXPECT_TRUE(waitUntil([&] { return service->finished() == 2; }));
}

// Goes through the text table without a model or window: plain texts first, then the formats that
// take a name, then the texts that must explain the limits of PowerPoint and Keynote.
TEST(GuideTextsTest, EveryGuideKeyHasATextAndTheFormatsTakeOneName) {
    for (const char* key : {"accessibility",
                            "bluetooth",
                            "drag_symbol",
                            "grant_permissions",
                            "grant_permissions_title",
                            "grant_permissions_description",
                            "granted",
                            "permissions_step",
                            "permissions_ready",
                            "restart_app",
                            "restart_step",
                            "guide_open_settings",
                            "guide_presenter_title",
                            "guide_presenter_description",
                            "guide_powerpoint_description",
                            "guide_keynote_description",
                            "guide_google_slides_description",
                            "guide_presenter_change_later",
                            "guide_continue",
                            "guide_automation_title",
                            "guide_automation_idle",
                            "guide_automation_idle_detail",
                            "guide_automation_running",
                            "guide_automation_success",
                            "guide_automation_powerpoint_failed",
                            "guide_automation_keynote_failed",
                            "guide_back",
                            "guide_continue_to_macos_prompt",
                            "guide_try_again",
                            "guide_setup_failed",
                            "guide_setup_skipped",
                            "guide_slide_images_title",
                            "guide_slide_images_description",
                            "guide_slide_images_idle",
                            "guide_slide_images_running",
                            "guide_slide_images_running_detail",
                            "guide_slide_images_success",
                            "guide_slide_images_powerpoint_failed",
                            "guide_slide_images_step_prepare",
                            "guide_slide_images_step_select",
                            "guide_slide_images_step_grant",
                            "guide_skip_for_now",
                            "guide_prepare_now",
                            "guide_illustration_allow",
                            "guide_illustration_dont_allow",
                            "guide_illustration_file_access_title",
                            "guide_illustration_file_access_message",
                            "guide_illustration_grant_access",
                            "guide_illustration_later",
                            "guide_illustration_quit_reopen",
                            "guide_illustration_select",
                            "onboarding_title",
                            "onboarding_subtitle",
                            "onboarding_show_app",
                            "onboarding_hint"}) {
        // Fails when the lookup hands back the key itself instead of a text. The comparison is by
        // content, because localized() gives a string object.
        EXPECT_NE(localized(key), key) << key;
    }
    for (const char* key : {"guide_automation_description_format", "guide_illustration_automation_message_format"}) {
        // One argument must fill every placeholder, so a format with two of them would leave a
        // "%@" behind and fail.
        EXPECT_EQ(formatChecked(localized(key), {"Keynote"}).find("%@"), std::string::npos) << key;
        // Catches the opposite mistake: a text without a placeholder would pass the check above
        // but not contain the name.
        EXPECT_NE(formatChecked(localized(key), {"Keynote"}).find("Keynote"), std::string::npos) << key;
    }
    // Whoever picks PowerPoint or Keynote here is told why it cannot work and where to go instead.
    for (const char* key : {"guide_automation_powerpoint_failed", "guide_automation_keynote_failed",
                            "guide_automation_description_format", "guide_slide_images_powerpoint_failed"}) {
        // Both words are searched for as they are written here, so a translation must keep them
        // unchanged.
        EXPECT_NE(localized(key).find("macOS"), std::string::npos) << key;
        EXPECT_NE(localized(key).find("Google Slides"), std::string::npos) << key;
    }
}

}  // namespace
}  // namespace vt::test
