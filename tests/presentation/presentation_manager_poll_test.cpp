// The presentation manager's guide gate, poll and observation loop.
#include <gtest/gtest.h>

#include "presentation/presentation_manager.h"
#include "presentation_manager_fixture.h"

namespace vt {
namespace {

using namespace std::chrono_literals;
using Kind = test::RecordingPresentationDelegate::Kind;
using App = test::SimulatedPresenter::App;
using ScriptKind = test::SimulatedPresenter::ScriptKind;

// Compared as a whole line by countExact, so any change to the manager's wording must be repeated
// here.
constexpr const char* kKeynoteOutsideLine =
    "PresentationManager: Keynote slideshow started outside Vantorelle; slide previews are unavailable";

class PresentationPollTest : public test::PresentationManagerFixture {};

// ---- Guide gate ----

struct GateCase {
    // Becomes the suffix of the generated test name, so it must be unique in the table and hold
    // only letters and digits.
    const char* name;
    PresenterAppType app;
    bool onboarded;
    bool trusted;
    BluetoothAuthorization bluetooth;
    bool guideShowing;
    // The expected answer of needsGuideSetup, and also whether the poll must stay silent.
    bool gated;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name on failure instead
// of the raw bytes of the struct.
void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }

// The fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class GuideGateTest : public PresentationPollTest, public testing::WithParamInterface<GateCase> {};

TEST_P(GuideGateTest, GatedPollRunsNoScriptAndReportsNothing) {
    const auto& c = GetParam();
    choose(c.app);
    defaults.setBool("OnboardingCompletedV2", c.onboarded);
    permissions->accessibilityTrusted = c.trusted;
    permissions->bluetooth = c.bluetooth;
    setGuideShowing(c.guideShowing);
    sim->uninstall(App::powerPoint);  // a poll that runs fails, which changes the fetch state
    sim->uninstall(App::keynote);
    make();

    EXPECT_EQ(needsGuideSetup(c.app, defaults, *permissions), c.gated);
    poll();
    // A gated poll must leave no trace at all. An open one must leave at least one event: the
    // failed fetch for the uninstalled PowerPoint or Keynote, or the state report for Google
    // Slides.
    if (c.gated) {
        EXPECT_EQ(sim->scriptCount(), 0u);
        EXPECT_TRUE(delegate->events().empty());
    } else {
        EXPECT_FALSE(delegate->events().empty());
    }
}

// Each gated row changes a single condition from the Ready row of its application, so a failing
// row points at the condition that broke. The Google Slides row closes all the conditions at once
// and still expects no gate.
INSTANTIATE_TEST_SUITE_P(Table, GuideGateTest,
                         testing::Values(GateCase{"PowerPointReady", PresenterAppType::powerPoint, true, true,
                                                  BluetoothAuthorization::allowedAlways, false, false},
                                         GateCase{"PowerPointNotOnboarded", PresenterAppType::powerPoint, false, true,
                                                  BluetoothAuthorization::allowedAlways, false, true},
                                         GateCase{"PowerPointNotTrusted", PresenterAppType::powerPoint, true, false,
                                                  BluetoothAuthorization::allowedAlways, false, true},
                                         GateCase{"PowerPointBluetoothDenied", PresenterAppType::powerPoint, true, true,
                                                  BluetoothAuthorization::denied, false, true},
                                         GateCase{"PowerPointBluetoothUndecided", PresenterAppType::powerPoint, true,
                                                  true, BluetoothAuthorization::notDetermined, false, true},
                                         GateCase{"PowerPointGuideShowing", PresenterAppType::powerPoint, true, true,
                                                  BluetoothAuthorization::allowedAlways, true, true},
                                         GateCase{"KeynoteGuideShowing", PresenterAppType::keynote, true, true,
                                                  BluetoothAuthorization::allowedAlways, true, true},
                                         GateCase{"KeynoteNotOnboarded", PresenterAppType::keynote, false, true,
                                                  BluetoothAuthorization::allowedAlways, false, true},
                                         GateCase{"KeynoteReady", PresenterAppType::keynote, true, true,
                                                  BluetoothAuthorization::allowedAlways, false, false},
                                         GateCase{"GoogleSlidesNeverGated", PresenterAppType::googleSlides, false,
                                                  false, BluetoothAuthorization::denied, true, false}),
                         [](const testing::TestParamInfo<GateCase>& info) { return std::string(info.param.name); });

TEST_F(PresentationPollTest, GuideSetupCompleteReadsAllFourConditions) {
    EXPECT_TRUE(isGuideSetupComplete(defaults, *permissions));
    setGuideShowing(true);
    EXPECT_FALSE(isGuideSetupComplete(defaults, *permissions));
    // Every condition is read each time, even when an earlier one already decides.
    const int before = permissions->accessibilityChecks;
    // The guide still shows from above, so two conditions now fail. A check that stopped at the
    // first failure could skip accessibility and leave the counter at its old value.
    defaults.setBool("OnboardingCompletedV2", false);
    isGuideSetupComplete(defaults, *permissions);
    EXPECT_EQ(permissions->accessibilityChecks, before + 1);
}

// Stored numbers outside 0 to 2, such as 7 and -1, must fall back to PowerPoint rather than be
// cast to a value with no enumerator. A missing key gives the same answer.
TEST_F(PresentationPollTest, SelectedPresenterReadsTheStoredProfile) {
    for (const auto& [stored, expected] :
         std::vector<std::pair<long long, PresenterAppType>>{{0, PresenterAppType::powerPoint},
                                                             {1, PresenterAppType::keynote},
                                                             {2, PresenterAppType::googleSlides},
                                                             {7, PresenterAppType::powerPoint},
                                                             {-1, PresenterAppType::powerPoint}}) {
        defaults.setInteger("SelectedProfile", stored);
        EXPECT_EQ(selectedPresenterAppType(defaults), expected) << stored;
    }
    defaults.removeObject("SelectedProfile");
    EXPECT_EQ(selectedPresenterAppType(defaults), PresenterAppType::powerPoint);
}

// ---- Reports of one poll ----

TEST_F(PresentationPollTest, FirstPollOfAnOpenDeckReportsStatusAndNameButNoSlideInfoAtSlideZero) {
    // An open PowerPoint deck that is not playing has current slide 0, and slide info is held back
    // while the index is 0, so two reports are left.
    sim->open(App::powerPoint, test::SimulatedPresenter::deck("Talk", 5));
    make();
    poll();
    ASSERT_EQ(delegate->kinds(), (std::vector<Kind>{Kind::stateChange, Kind::name}));
    const auto events = delegate->events();
    EXPECT_EQ(events[0].state, PresentationState::opened);
    EXPECT_FALSE(events[0].showKeynoteWarning);
    EXPECT_EQ(events[1].name, "Talk");
}

// With no earlier state to compare against, even "none" counts as a change and is reported once,
// with no name to follow it.
TEST_F(PresentationPollTest, FirstPollReportsStatusNoneWhenNothingIsOpen) {
    make();
    poll();
    ASSERT_EQ(delegate->kinds(), (std::vector<Kind>{Kind::stateChange}));
    EXPECT_EQ(delegate->events()[0].state, PresentationState::none);
}

TEST_F(PresentationPollTest, PowerPointEnteringASlideshowReportsStateThenExportThenSlideInfo) {
    sim->open(App::powerPoint, test::SimulatedPresenter::deck("Talk", 3));
    make();
    poll();
    delegate->clear();

    sim->play(App::powerPoint, 2);
    poll();
    // The name is absent because the earlier poll already reported it: clear() empties the
    // recorder, not the state stored in the manager. Slide info comes after the images, so its
    // index 2 refers to a folder already announced.
    ASSERT_EQ(delegate->kinds(), (std::vector<Kind>{Kind::stateChange, Kind::slideImages, Kind::slideInfo}));
    const auto events = delegate->events();
    EXPECT_EQ(events[0].state, PresentationState::playing);
    EXPECT_EQ(events[1].folder, slidesFolder());
    EXPECT_EQ(events[1].folderFiles, (std::vector<std::string>{"1.jpeg", "2.jpeg", "3.jpeg"}));
    EXPECT_EQ(events[2].currentSlideIndex, 2);
    EXPECT_EQ(events[2].slidesCount, 3);
    EXPECT_EQ(events[2].note, "Notes 2");
}

TEST_F(PresentationPollTest, StateMessageIsAwaitedBeforeTheExportStarts) {
    sim->open(App::powerPoint, test::SimulatedPresenter::deck("Talk", 2));
    sim->play(App::powerPoint, 1);
    make();
    delegate->holdAwaitedReports();
    // Spawned with a future instead of going through run(), which would block the test on the very
    // report it is holding.
    auto done = asio::co_spawn(runtime.executor(), manager->pollPresenterState(), asio::use_future);
    ASSERT_TRUE(test::waitUntil([&] { return delegate->heldReports() == 1; }));
    const auto kinds = sim->executedKinds(App::powerPoint);
    // While the delegate holds the state report the poll is suspended there, so no export script
    // may have run yet.
    EXPECT_EQ(std::find(kinds.begin(), kinds.end(), ScriptKind::exportSlides), kinds.end());
    EXPECT_EQ(delegate->kinds(), (std::vector<Kind>{Kind::stateChange}));
    delegate->releaseAwaitedReports();
    ASSERT_EQ(done.wait_for(test::kWaitTimeout), std::future_status::ready);
    // This is the first poll and the deck is already playing, so the name is new as well and falls
    // between the export and the slide info.
    EXPECT_EQ(delegate->kinds(),
              (std::vector<Kind>{Kind::stateChange, Kind::slideImages, Kind::name, Kind::slideInfo}));
}

TEST_F(PresentationPollTest, UnchangedStateAndNoteOnlyChangesSendNothingUntilTheSlideMoves) {
    sim->open(App::powerPoint, test::SimulatedPresenter::deck("Talk", 4));
    sim->play(App::powerPoint, 2);
    make();
    poll();
    delegate->clear();

    poll();  // same state
    EXPECT_TRUE(delegate->events().empty());

    // No count is given, so the answer stays in force for later polls too. The edited note is
    // therefore still there when the move from slide 2 to 3 finally sends it.
    sim->answerScript(App::powerPoint, ScriptKind::notes, ScriptValue::text("Edited note"));
    poll();  // the note alone changed
    EXPECT_TRUE(delegate->events().empty());

    sim->goToSlide(App::powerPoint, 3);
    poll();
    ASSERT_EQ(delegate->kinds(), (std::vector<Kind>{Kind::slideInfo}));
    EXPECT_EQ(delegate->events()[0].note, "Edited note");
    EXPECT_EQ(delegate->events()[0].currentSlideIndex, 3);
}

TEST_F(PresentationPollTest, EmptyNameIsStoredButNeverReported) {
    sim->open(App::powerPoint, test::SimulatedPresenter::deck("Talk", 4));
    make();
    poll();
    delegate->clear();

    // The trailing 1 limits the empty answer to one script, so the following poll reads "Talk"
    // again. Had the empty name been dropped instead of stored, that poll would compare "Talk"
    // with "Talk" and report nothing.
    sim->answerScript(App::powerPoint, ScriptKind::name, ScriptValue::text(""), 1);
    poll();
    EXPECT_TRUE(delegate->events().empty());

    // Back to "Talk": a change against the stored empty name.
    poll();
    ASSERT_EQ(delegate->kinds(), (std::vector<Kind>{Kind::name}));
    EXPECT_EQ(delegate->events()[0].name, "Talk");
}

TEST_F(PresentationPollTest, SlideCountOrIndexOfZeroSuppressesSlideInfo) {
    sim->open(App::powerPoint, test::SimulatedPresenter::deck("Talk", 4));
    sim->play(App::powerPoint, 2);
    // The first poll sees index 2 of 0 slides and sends no slide info, but stores the zero. The
    // second sees 2 of 4, which differs from the stored count, so one report goes out.
    sim->answerScript(App::powerPoint, ScriptKind::count, ScriptValue::integer(0), 1);
    make();
    poll();
    EXPECT_EQ(delegate->count(Kind::slideInfo), 0u);

    poll();  // the count is back: a change, reported
    EXPECT_EQ(delegate->count(Kind::slideInfo), 1u);
}

TEST_F(PresentationPollTest, SlideshowEndForgetsTheImagesFolder) {
    sim->open(App::powerPoint, test::SimulatedPresenter::deck("Talk", 2));
    sim->play(App::powerPoint, 1);
    make();
    poll();
    replay();
    ASSERT_EQ(delegate->eventsOf(Kind::replay).back().snapshot->slideImagesDirectory, slidesFolder());

    sim->closeAll(App::powerPoint);  // nothing open: status none, after playing
    poll();
    EXPECT_EQ(delegate->eventsOf(Kind::stateChange).back().state, PresentationState::none);
    replay();
    const auto snapshot = *delegate->eventsOf(Kind::replay).back().snapshot;
    // Replay shows what the manager still holds. After the end that is a default state and no
    // folder, so a delegate asking later is not pointed at images of a finished show.
    EXPECT_EQ(snapshot.state, PresentationStateInfo{});
    EXPECT_FALSE(snapshot.slideImagesDirectory);
}

TEST_F(PresentationPollTest, KeynoteStartedOutsideWarnsOnceAndSendsSlideInfoEvenWhenUnchanged) {
    choose(PresenterAppType::keynote);
    sim->open(App::keynote, test::SimulatedPresenter::deck("Deck", 3));
    // Keynote has a current slide while the deck is merely open, so the next poll can already
    // report slide 2 of 3.
    sim->goToSlide(App::keynote, 2);
    make();
    poll();  // opened at slide 2: slide info reported
    ASSERT_EQ(delegate->count(Kind::slideInfo), 1u);
    delegate->clear();

    // Slide 2 of 3 was already reported, so comparing numbers alone would send nothing. Entering
    // playback without a command from the manager forces the slide info out along with the
    // warning.
    sim->play(App::keynote, 2);  // same numbers, now playing
    poll();
    ASSERT_EQ(delegate->kinds(), (std::vector<Kind>{Kind::stateChange, Kind::slideInfo}));
    const auto events = delegate->events();
    EXPECT_EQ(events[0].state, PresentationState::playing);
    EXPECT_TRUE(events[0].showKeynoteWarning);
    EXPECT_EQ(events[1].currentSlideIndex, 2);
    EXPECT_EQ(logs.countExact(AppLogLevel::information, LogChannel::presentation(), kKeynoteOutsideLine), 1u)
        << logs.dump();
    // Keynote is never exported by the poll.
    EXPECT_EQ(sim->lastExportLocation(App::keynote), std::nullopt);

    // Still playing, so there is no new transition and the count of the log line must stay at 1.
    poll();
    EXPECT_EQ(logs.countExact(AppLogLevel::information, LogChannel::presentation(), kKeynoteOutsideLine), 1u);
}

// There is no stored state before the first poll, so a missing state has to count as "not playing"
// for the warning to appear.
TEST_F(PresentationPollTest, KeynoteAlreadyPlayingAtTheFirstPollCountsAsStartedOutside) {
    choose(PresenterAppType::keynote);
    sim->open(App::keynote, test::SimulatedPresenter::deck("Deck", 3));
    sim->play(App::keynote, 1);
    make();
    poll();
    ASSERT_EQ(delegate->count(Kind::stateChange), 1u);
    EXPECT_TRUE(delegate->eventsOf(Kind::stateChange)[0].showKeynoteWarning);
}

TEST_F(PresentationPollTest, SwitchingThePresenterComparesWithTheOtherApplicationsState) {
    sim->open(App::powerPoint, test::SimulatedPresenter::deck("Talk", 4));
    // Name and count match the PowerPoint deck on purpose, leaving the slide index as the only
    // difference. The manager keeps one stored state for all presenters: opened, "Talk", 4, 0 is
    // compared with opened, "Talk", 4, 1.
    sim->open(App::keynote, test::SimulatedPresenter::deck("Talk", 4));
    make();
    poll();
    delegate->clear();

    choose(PresenterAppType::keynote);  // Keynote reports the same document at slide 1
    poll();
    // Same status and name; Keynote's current slide 1 differs from PowerPoint's 0.
    ASSERT_EQ(delegate->kinds(), (std::vector<Kind>{Kind::slideInfo}));
    EXPECT_EQ(delegate->events()[0].currentSlideIndex, 1);
}

// ---- Fetch state ----

struct FailureCase {
    const char* name;
    // A factory, so the exception is built when the test body calls it and not while the table is
    // being registered.
    std::function<std::exception_ptr()> failure;
    PresenterFetchState expected;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// Needs no fixture: the mapping is a static function, so no manager, runtime or presenter is
// involved.
class FetchStateMappingTest : public testing::TestWithParam<FailureCase> {};

TEST_P(FetchStateMappingTest, FailureMapsToItsFetchState) {
    const auto& c = GetParam();
    const auto state = PresentationManager::fetchStateForFailure(c.failure());
    EXPECT_EQ(state, c.expected) << state.description();
    EXPECT_EQ(state.description(), c.expected.description());
}

// Data carried by an error must survive the mapping: the application of a missing install, the
// dictionary of a failed script and the what() text of an ordinary exception all reappear in the
// expected state.
INSTANTIATE_TEST_SUITE_P(
    Table, FetchStateMappingTest,
    testing::Values(
        FailureCase{"NotInstalled",
                    [] {
                        return std::make_exception_ptr(
                            AppleScriptError::applicationNotInstalled(PresenterAppType::keynote));
                    },
                    PresenterFetchState::appNotInstalled(PresenterAppType::keynote)},
        FailureCase{"ExecutionFailed",
                    [] {
                        return std::make_exception_ptr(
                            AppleScriptError::executionFailed(std::make_shared<const ScriptErrorDictionary>(
                                ScriptErrorDictionary{{"NSAppleScriptErrorNumber", "-2700"}})));
                    },
                    PresenterFetchState::otherDic({{"NSAppleScriptErrorNumber", "-2700"}})},
        FailureCase{"PermissionMissing", [] { return std::make_exception_ptr(AppleScriptError::permissionMissing()); },
                    PresenterFetchState::permissionMissing()},
        FailureCase{"NotCompilable", [] { return std::make_exception_ptr(AppleScriptError::scriptNotCompilable()); },
                    PresenterFetchState::notCompilable()},
        FailureCase{"OtherError", [] { return std::make_exception_ptr(std::runtime_error("disk on fire")); },
                    PresenterFetchState::otherErr("disk on fire")}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(PresentationPollTest, SameFailureIsLoggedAndReportedOnceAndRecoveryOnce) {
    const std::string changed = "PresentationManager: Presenter fetch state changed; state=";
    sim->open(App::powerPoint, test::SimulatedPresenter::deck("Talk", 4));
    sim->denyAutomation(App::powerPoint);
    make();
    // Two failing polls followed by two good ones must give exactly two fetch state reports, one
    // for each change and none for the repeats.
    poll();
    poll();
    EXPECT_EQ(delegate->kinds(), (std::vector<Kind>{Kind::fetchState}));  // nothing else: the state is untouched
    EXPECT_EQ(delegate->events()[0].fetchState, PresenterFetchState::permissionMissing());
    EXPECT_EQ(logs.countExact(AppLogLevel::information, LogChannel::presentation(), changed + "permissionMissing"), 1u)
        << logs.dump();

    // The failed polls stored no presentation state, so the first good one behaves like a first
    // poll and sends status and name after the fetch state.
    sim->denyAutomation(App::powerPoint, false);
    poll();
    poll();
    EXPECT_EQ(delegate->count(Kind::fetchState), 2u);
    EXPECT_EQ(delegate->eventsOf(Kind::fetchState)[1].fetchState, PresenterFetchState::available());
    EXPECT_EQ(logs.countExact(AppLogLevel::information, LogChannel::presentation(), changed + "available"), 1u);
    // The fetch state goes first, then the first report of the recovered state.
    EXPECT_EQ(delegate->kinds(),
              (std::vector<Kind>{Kind::fetchState, Kind::fetchState, Kind::stateChange, Kind::name}));
}

// The application is part of the comparison: the same kind of failure for Keynote is a change from
// PowerPoint's, while the third poll repeats Keynote's and adds nothing.
TEST_F(PresentationPollTest, NotInstalledForAnotherApplicationIsAChange) {
    sim->uninstall(App::powerPoint).uninstall(App::keynote);
    make();
    poll();
    choose(PresenterAppType::keynote);
    poll();
    poll();
    const auto reports = delegate->eventsOf(Kind::fetchState);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].fetchState, PresenterFetchState::appNotInstalled(PresenterAppType::powerPoint));
    EXPECT_EQ(reports[1].fetchState, PresenterFetchState::appNotInstalled(PresenterAppType::keynote));
    EXPECT_TRUE(
        logs.hasExact(AppLogLevel::information, LogChannel::presentation(),
                      "PresentationManager: Presenter fetch state changed; state=appNotInstalled(appType: keynote)"));
}

TEST_F(PresentationPollTest, WithoutADelegateThePollStillStoresTheState) {
    sim->open(App::powerPoint, test::SimulatedPresenter::deck("Talk", 4));
    make();
    // An empty delegate means the poll has nobody to tell. The replay to the delegate set
    // afterwards is then the only way to see that the state was stored, and being event 0 it also
    // shows that setting a delegate reports nothing by itself.
    run(manager->setDelegate({}));
    poll();
    run(manager->setDelegate(delegate));
    replay();
    ASSERT_EQ(delegate->count(Kind::replay), 1u);
    EXPECT_EQ(delegate->events()[0].snapshot->state,
              (PresentationStateInfo{PresentationState::opened, "Talk", 4, 0, std::nullopt}));
}

// ---- Observation loop ----

class ObservationLoopTest : public PresentationPollTest {
protected:
    // Counts polls by their name script, relying on a PowerPoint poll running it once. A gated
    // poll runs no script and is not counted, nor is a poll of another presenter.
    std::size_t polls() const {
        const auto kinds = sim->executedKinds(App::powerPoint);
        return static_cast<std::size_t>(std::count(kinds.begin(), kinds.end(), ScriptKind::name));
    }
    // Waits until the loop sleeps with `n` sleeps asked for in all.
    bool sleeping(std::size_t n) {
        // Both parts are needed: the total says the n-th sleep was requested, and the pending one
        // says the loop is still in it. The poll before that sleep is then over, and the loop
        // stays put until the test releases or stops it.
        return test::waitUntil([&] { return clock->sleepCount() == n && clock->pendingSleeps() == 1; });
    }
};

TEST_F(ObservationLoopTest, PollsThenSleepsByTheStoredStatus) {
    sim->open(App::powerPoint, test::SimulatedPresenter::deck("Talk", 4));
    make();
    run(manager->startObserving());
    ASSERT_TRUE(sleeping(1));
    EXPECT_EQ(polls(), 1u);

    // Changed while the loop is asleep, so the next poll is certain to see the new state.
    sim->play(App::powerPoint, 1);
    ASSERT_TRUE(clock->releaseSleep());
    ASSERT_TRUE(sleeping(2));
    EXPECT_EQ(polls(), 2u);

    sim->stop(App::powerPoint);
    ASSERT_TRUE(clock->releaseSleep());
    ASSERT_TRUE(sleeping(3));
    // The interval follows the state just polled: opened gives 1500 ms, playing 250 ms, and opened
    // again after the stop 1500 ms.
    EXPECT_EQ(clock->requestedSleeps(), (std::vector<std::chrono::nanoseconds>{1500ms, 250ms, 1500ms}));
}

TEST_F(ObservationLoopTest, NoStoredStateSleepsTheLongInterval) {
    sim->uninstall(App::powerPoint);  // every fetch fails: nothing stored
    make();
    run(manager->startObserving());
    ASSERT_TRUE(sleeping(1));
    // A failed fetch does not end the loop; it sleeps and will try again.
    EXPECT_EQ(clock->requestedSleeps(), (std::vector<std::chrono::nanoseconds>{1500ms}));
}

// With no phone connected the loop asks for one before every poll and then
// waits, with no sleep and no poll, until the connected phones change.
TEST_F(ObservationLoopTest, WithoutAPhoneTheLoopWaitsUntilOneConnects) {
    sim->open(App::powerPoint, test::SimulatedPresenter::deck("Talk", 4));
    authorization->phonesConnected = false;
    make();
    run(manager->startObserving());
    ASSERT_TRUE(test::waitUntil([&] { return authorization->phoneQuestions.load() == 1; }));
    // The question may be counted before the loop has begun to wait, so this also requires that a
    // change arriving between the two is not lost.
    manager->phonesDidChange();  // a change that leaves no phone: asked again, still waiting
    ASSERT_TRUE(test::waitUntil([&] { return authorization->phoneQuestions.load() == 2; }));

    authorization->phonesConnected = true;
    manager->phonesDidChange();
    ASSERT_TRUE(sleeping(1));
    EXPECT_EQ(polls(), 1u);
    EXPECT_TRUE(run(manager->isObserving()));

    // The last phone leaves during the sleep: the next round waits again.
    authorization->phonesConnected = false;
    ASSERT_TRUE(clock->releaseSleep());
    // Question 3 was the one answered yes before the poll; the fourth comes after the released
    // sleep. The sleep count then stays at 1, because the loop now waits for a phone change and
    // not for the clock.
    ASSERT_TRUE(test::waitUntil([&] { return authorization->phoneQuestions.load() == 4; }));
    EXPECT_EQ(clock->sleepCount(), 1u);
    EXPECT_EQ(polls(), 1u);

    // A stop ends the wait; the next loop polls as soon as a phone is there.
    run(manager->stopObserving());
    authorization->phonesConnected = true;
    run(manager->startObserving());
    ASSERT_TRUE(sleeping(2));
    EXPECT_EQ(polls(), 2u);
}

TEST_F(ObservationLoopTest, StartingTwiceRunsOneLoop) {
    make();
    run(manager->startObserving());
    run(manager->startObserving());
    ASSERT_TRUE(sleeping(1));
    EXPECT_TRUE(run(manager->isObserving()));
    EXPECT_EQ(polls(), 1u);
    // One release lets a single loop make its second poll and second sleep. A second loop would
    // add its own and push the totals past 2.
    ASSERT_TRUE(clock->releaseSleep());
    ASSERT_TRUE(sleeping(2));
    EXPECT_EQ(polls(), 2u);
}

TEST_F(ObservationLoopTest, StopEndsTheSleepAndAStartAfterItRunsANewLoop) {
    make();
    run(manager->startObserving());
    ASSERT_TRUE(sleeping(1));
    run(manager->stopObserving());
    EXPECT_FALSE(run(manager->isObserving()));
    // isObserving() is already false when stopObserving() returns, but the cancelled sleep may
    // take a moment longer to unwind, hence the wait.
    ASSERT_TRUE(test::waitUntil([&] { return clock->pendingSleeps() == 0; }));  // the sleep was cut short
    EXPECT_EQ(polls(), 1u);

    run(manager->startObserving());
    // The sleep that was cut short still counts as requested, so the new loop's first sleep is
    // number 2 in all.
    ASSERT_TRUE(sleeping(2));
    EXPECT_EQ(polls(), 2u);
}

TEST_F(ObservationLoopTest, StopNeverBreaksOffAPollUnderWay) {
    sim->open(App::powerPoint, test::SimulatedPresenter::deck("Talk", 4));
    sim->play(App::powerPoint, 2);
    make();
    // Holding the state report pins the loop's first poll halfway, before its export, so the stop
    // is sure to arrive during a poll.
    delegate->holdAwaitedReports();
    run(manager->startObserving());
    ASSERT_TRUE(test::waitUntil([&] { return delegate->heldReports() == 1; }));

    // Both calls must return while the poll is still held. If either waited for it to finish,
    // run() would block here and the release below would never be reached.
    run(manager->stopObserving());
    run(manager->startObserving());  // waits for the stopped loop's poll
    delegate->releaseAwaitedReports();

    // The stopped loop's poll ran to its end, untouched by the cancellation...
    ASSERT_TRUE(delegate->waitForCount(Kind::slideInfo, 1));
    const auto state = delegate->eventsOf(Kind::stateChange);
    ASSERT_EQ(state.size(), 1u);
    EXPECT_FALSE(state[0].cancelledAtCall);
    EXPECT_EQ(delegate->kinds(),
              (std::vector<Kind>{Kind::stateChange, Kind::slideImages, Kind::name, Kind::slideInfo}));
    // ...then the new loop polled (after it, not beside it) and sleeps; the old one is gone.
    ASSERT_TRUE(test::waitUntil([&] { return clock->pendingSleeps() == 1 && polls() == 2; }));
    EXPECT_EQ(clock->requestedSleeps().back(), std::chrono::nanoseconds(250ms));
    // The new loop compares with what the stopped loop's poll stored, finds the same playing state
    // and does not report it again.
    EXPECT_EQ(delegate->count(Kind::stateChange), 1u);
}

TEST_F(ObservationLoopTest, GuideWindowPausesTheLoopsPollsUntilItCloses) {
    sim->open(App::powerPoint, test::SimulatedPresenter::deck("Talk", 4));
    make();
    setGuideShowing(true);
    run(manager->startObserving());
    // A gated round still ends in a sleep, so the loop keeps running and can notice later that the
    // guide has closed.
    ASSERT_TRUE(sleeping(1));
    EXPECT_EQ(sim->scriptCount(), 0u);
    EXPECT_TRUE(delegate->events().empty());

    // Closing the guide does not wake the loop; the poll comes with the next released sleep. It is
    // the first one counted, since the gated round ran no script.
    setGuideShowing(false);
    ASSERT_TRUE(clock->releaseSleep());
    ASSERT_TRUE(sleeping(2));
    EXPECT_EQ(polls(), 1u);
    EXPECT_EQ(delegate->count(Kind::stateChange), 1u);
}

TEST_F(ObservationLoopTest, GoogleSlidesIsPolledWhileTheGuideShows) {
    choose(PresenterAppType::googleSlides);
    make();
    setGuideShowing(true);
    run(manager->startObserving());
    // Waits for the report itself, because polls() looks only at PowerPoint scripts and would stay
    // at 0 here.
    ASSERT_TRUE(delegate->waitForCount(Kind::stateChange, 1));
    EXPECT_EQ(delegate->events()[0].state, PresentationState::googleSlides);
}

}  // namespace
}  // namespace vt
