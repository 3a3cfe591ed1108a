// The presentation manager's start commands, snapshot replay and slide export.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <fstream>
#include <future>

#include "presentation_manager_fixture.h"

namespace vt {
namespace {

using Kind = test::RecordingPresentationDelegate::Kind;
using App = test::SimulatedPresenter::App;
using ScriptKind = test::SimulatedPresenter::ScriptKind;
using test::SimulatedPresenter;

// Tests compare these lines with the log character by character. kLegacyLine is written to the
// general channel and the other lines to the presentation channel, so an exact check against the
// wrong channel finds nothing.
constexpr const char* kDeferLine = "PresentationManager: Deferring presentation command until guide setup is completed";
constexpr const char* kLegacyLine = "PresentationManager: Skipping slide export, only legacy clients are connected.";
constexpr const char* kCacheLine = "PresentationManager: Using cached slide images, skipping export.";
constexpr const char* kReplayLine = "PresentationManager: Replaying current presentation snapshot";
constexpr const char* kExportFailed = "PresentationManager: Failed to export slide images: ";

// US virtual key codes, which the fake injector uses.
constexpr KeyCode kF5 = 0x60;
constexpr KeyCode kReturn = 0x24;
constexpr KeyCode kRightArrow = 0x7C;

// Adds to the shared fixture what the start and export tests need: counting scripts, making a
// saved document, and holding a script so that other work can be placed in between. holdScript,
// commandLater and heldReached belong together: hold the script, start the command without
// waiting, wait for heldReached, act, then release.
class PresentationCommandTest : public test::PresentationManagerFixture {
protected:
    std::size_t scriptsOfKind(App app, ScriptKind kind) const {
        const auto kinds = sim->executedKinds(app);
        return static_cast<std::size_t>(std::count(kinds.begin(), kinds.end(), kind));
    }
    // A saved document file, as the cache wants one.
    std::string savedDocument(const std::string& name) const {
        const auto file = dir.path() / name;
        // The temporary stream is closed at the end of this statement, so the file is complete on
        // disk before its path is handed out.
        std::ofstream(file) << "deck";
        return file.string();
    }
    // Holds the script queue inside the next script of `kind` until the returned promise is set.
    std::shared_ptr<std::promise<void>> holdScript(ScriptKind held) {
        // The hook keeps only the shared future and the flag, not the promise. A test that ends
        // early thus drops the last promise, which makes the future ready, and the held script
        // goes on instead of blocking for good.
        auto release = std::make_shared<std::promise<void>>();
        auto reached = std::make_shared<std::atomic<bool>>(false);
        auto gate = release->get_future().share();
        heldReached = reached;
        sim->setScriptHook([held, gate, reached](App, ScriptKind kind) {
            // exchange lets the first matching script through to the wait and turns later ones
            // away, so a second script of the same kind is not held.
            if (kind != held || reached->exchange(true)) return;
            gate.wait();
        });
        return release;
    }
    // Returns at once, so the test can act while the command is still in progress; the future
    // becomes ready when the command is done.
    std::future<void> commandLater(MessageType type) {
        return asio::co_spawn(runtime.executor(), manager->handlePresentationCommand(Message{0, type, std::nullopt}),
                              asio::use_future);
    }
    std::shared_ptr<std::atomic<bool>> heldReached;
};

// ---- Start commands ----

class DeferredCommandTest : public PresentationCommandTest, public testing::WithParamInterface<PresenterAppType> {};

TEST_P(DeferredCommandTest, CommandWhileTheGuideMustRunIsDroppedWithOneLine) {
    choose(GetParam());
    defaults.setBool("OnboardingCompletedV2", false);
    // Both applications are open with a presentation, so the chosen profile is the only difference
    // between the two instances.
    sim->open(App::powerPoint, SimulatedPresenter::deck("Talk", 3))
        .open(App::keynote, SimulatedPresenter::deck("Deck", 3));
    make();
    command(MessageType::startSlideshow);
    command(MessageType::nextSlide);
    // Two commands, two lines: next slide, which otherwise is a mere key press, is held back by
    // the guide as well.
    EXPECT_EQ(logs.countExact(AppLogLevel::information, LogChannel::presentation(), kDeferLine), 2u) << logs.dump();
    EXPECT_EQ(sim->scriptCount(), 0u);
    EXPECT_TRUE(injector->keyEvents().empty());
    EXPECT_TRUE(delegate->events().empty());
}

INSTANTIATE_TEST_SUITE_P(GatedApplications, DeferredCommandTest,
                         testing::Values(PresenterAppType::powerPoint, PresenterAppType::keynote),
                         [](const testing::TestParamInfo<PresenterAppType>& info) {
                             return std::string(caseName(info.param));
                         });

TEST_F(PresentationCommandTest, GoogleSlidesStartIsTheKeyPressEvenBeforeOnboarding) {
    choose(PresenterAppType::googleSlides);
    // The same unfinished onboarding that stops PowerPoint and Keynote does not stop Google
    // Slides, whose start runs no script.
    defaults.setBool("OnboardingCompletedV2", false);
    make();
    command(MessageType::startSlideshow);
    EXPECT_EQ(injector->keyEvents(), stroke(kReturn, modifier_flags::command | modifier_flags::shift));
    EXPECT_EQ(sim->scriptCount(), 0u);
    EXPECT_EQ(authorization->questions, 0);  // no export
    EXPECT_FALSE(logs.contains(kDeferLine));
}

TEST_F(PresentationCommandTest, PowerPointStartFromCurrentActivatesThenPressesTheKey) {
    sim->open(App::powerPoint, SimulatedPresenter::deck("Talk", 3));
    make();
    command(MessageType::startSlideshowFromCurrent);
    // Start from current runs its script, activates the application once, and still presses the
    // key. The plain start in the tests below presses one only when its script gives no answer.
    EXPECT_EQ(sim->executedKinds(App::powerPoint), (std::vector<ScriptKind>{ScriptKind::startFromCurrent}));
    EXPECT_EQ(sim->activationCount(App::powerPoint), 1);
    EXPECT_EQ(injector->keyEvents(), stroke(kReturn, modifier_flags::command));
}

TEST_F(PresentationCommandTest, StartScriptThatAnswersStartsWithoutAKey) {
    sim->open(App::powerPoint, SimulatedPresenter::deck("Talk", 3));
    make();
    command(MessageType::startSlideshow);
    EXPECT_TRUE(sim->isPlaying(App::powerPoint));
    EXPECT_TRUE(injector->keyEvents().empty());
}

TEST_F(PresentationCommandTest, StartScriptReturningNothingFallsBackToTheStartKey) {
    sim->open(App::powerPoint, SimulatedPresenter::deck("Talk", 3));
    // The script runs but yields no value, and that is what sends the command on to F5, the
    // PowerPoint start key.
    sim->answerScript(App::powerPoint, ScriptKind::start, std::nullopt);
    make();
    command(MessageType::startSlideshow);
    EXPECT_EQ(injector->keyEvents(), stroke(kF5));
}

TEST_F(PresentationCommandTest, RefusedStartScriptBecomesTheFetchStateOnceAndPressesNoKey) {
    sim->open(App::powerPoint, SimulatedPresenter::deck("Talk", 3));
    sim->denyAutomation(App::powerPoint);
    make();
    command(MessageType::startSlideshow);
    command(MessageType::startSlideshow);
    // Both commands run their start script and both are refused, but an unchanged fetch state is
    // reported once. A refusal is an outcome of its own and does not lead to the start key, as an
    // empty answer does.
    ASSERT_EQ(delegate->kinds(), (std::vector<Kind>{Kind::fetchState}));
    EXPECT_EQ(delegate->events()[0].fetchState, PresenterFetchState::permissionMissing());
    EXPECT_TRUE(injector->keyEvents().empty());
    EXPECT_EQ(scriptsOfKind(App::powerPoint, ScriptKind::start), 2u);  // no retry beyond each command's one
}

TEST_F(PresentationCommandTest, OtherCommandsGoToTheKeyboardManager) {
    make();
    command(MessageType::nextSlide);
    EXPECT_EQ(injector->keyEvents(), stroke(kRightArrow));
    EXPECT_EQ(sim->scriptCount(), 0u);
}

TEST_F(PresentationCommandTest, KeynoteStartExportsFirstAndItsOwnStartIsNotWarnedAbout) {
    choose(PresenterAppType::keynote);
    sim->open(App::keynote, SimulatedPresenter::deck("Deck", 3));
    make();
    command(MessageType::startSlideshow);

    // The list is in order of execution, so comparing the positions of the two first matches shows
    // which script ran earlier. Both must be found before the comparison means anything.
    const auto kinds = sim->executedKinds(App::keynote);
    const auto exportAt = std::find(kinds.begin(), kinds.end(), ScriptKind::exportSlides);
    const auto startAt = std::find(kinds.begin(), kinds.end(), ScriptKind::start);
    ASSERT_NE(exportAt, kinds.end());
    ASSERT_NE(startAt, kinds.end());
    EXPECT_LT(exportAt, startAt);
    ASSERT_EQ(delegate->count(Kind::slideImages), 1u);
    EXPECT_EQ(delegate->eventsOf(Kind::slideImages)[0].folderFiles,
              (std::vector<std::string>{"SlidesData.1.jpeg", "SlidesData.2.jpeg", "SlidesData.3.jpeg"}));

    // The poll sees playback begin and finds the mark left by the command, so it reports no
    // warning.
    poll();
    const auto state = delegate->eventsOf(Kind::stateChange);
    ASSERT_EQ(state.size(), 1u);
    EXPECT_EQ(state[0].state, PresentationState::playing);
    EXPECT_FALSE(state[0].showKeynoteWarning);
    EXPECT_FALSE(logs.contains("started outside"));

    // The flag was used up: a later start elsewhere warns again.
    sim->stop(App::keynote);
    // This poll has to see the stop. Without it the manager would go from playing to playing and
    // notice no new start.
    poll();
    sim->play(App::keynote, 1);
    poll();
    EXPECT_TRUE(delegate->eventsOf(Kind::stateChange).back().showKeynoteWarning);
}

// Leaving out the export must not leave out the rest of the start: the script still runs, and the
// next poll still takes the playback for our own.
TEST_F(PresentationCommandTest, KeynoteStartWithOnlyLegacyPhonesSkipsTheExportButStillCountsAsOurs) {
    choose(PresenterAppType::keynote);
    sim->open(App::keynote, SimulatedPresenter::deck("Deck", 3));
    authorization->onlyLegacy = true;
    make();
    command(MessageType::startSlideshow);
    EXPECT_TRUE(logs.hasExact(AppLogLevel::information, LogChannel::general(), kLegacyLine)) << logs.dump();
    EXPECT_EQ(scriptsOfKind(App::keynote, ScriptKind::exportSlides), 0u);
    EXPECT_EQ(delegate->count(Kind::slideImages), 0u);
    EXPECT_TRUE(sim->isPlaying(App::keynote));

    poll();
    EXPECT_FALSE(delegate->eventsOf(Kind::stateChange).at(0).showKeynoteWarning);
}

TEST_F(PresentationCommandTest, KeynoteStartWhilePlayingStillExportsBeforeTheStartScript) {
    choose(PresenterAppType::keynote);
    sim->open(App::keynote, SimulatedPresenter::deck("Deck", 2));
    sim->play(App::keynote, 2);
    make();
    command(MessageType::startSlideshowFromCurrent);
    const auto kinds = sim->executedKinds(App::keynote);
    EXPECT_EQ(kinds.back(), ScriptKind::startFromCurrent);
    EXPECT_EQ(scriptsOfKind(App::keynote, ScriptKind::exportSlides), 1u);
}

// ---- Replay ----

TEST_F(PresentationCommandTest, ReplayBeforeTheFirstPollDoesNothing) {
    // The snapshot comes from a poll; before the first one there is nothing to hand over, and not
    // even the replay line is logged.
    make();
    replay();
    EXPECT_TRUE(delegate->events().empty());
    EXPECT_FALSE(logs.contains(kReplayLine));
}

TEST_F(PresentationCommandTest, ReplayHandsOverTheLastStateWithItsImagesFolder) {
    sim->open(App::powerPoint, SimulatedPresenter::deck("Talk", 3));
    sim->play(App::powerPoint, 2);
    make();
    poll();
    delegate->clear();
    replay();
    EXPECT_TRUE(logs.hasExact(AppLogLevel::information, LogChannel::presentation(), kReplayLine));
    ASSERT_EQ(delegate->kinds(), (std::vector<Kind>{Kind::replay}));
    const auto snapshot = *delegate->events()[0].snapshot;
    EXPECT_EQ(snapshot.state, (PresentationStateInfo{PresentationState::playing, "Talk", 3, 2, "Notes 2"}));
    EXPECT_EQ(snapshot.slideImagesDirectory, slidesFolder());
}

TEST_F(PresentationCommandTest, ReplayAfterObservationStopsStillSendsTheLastState) {
    sim->open(App::powerPoint, SimulatedPresenter::deck("Talk", 3));
    make();
    poll();
    run(manager->startObserving());
    run(manager->stopObserving());
    replay();
    ASSERT_EQ(delegate->count(Kind::replay), 1u);
    EXPECT_EQ(delegate->eventsOf(Kind::replay)[0].snapshot->state.name, "Talk");
}

// ---- Export and cache ----

TEST_F(PresentationCommandTest, SecondExportOfASavedDocumentIsRestoredFromTheCache) {
    sim->open(App::powerPoint, SimulatedPresenter::deck("Talk", 3, savedDocument("talk.pptx")));
    sim->play(App::powerPoint, 1);
    make();
    poll();
    ASSERT_EQ(scriptsOfKind(App::powerPoint, ScriptKind::exportSlides), 1u);
    EXPECT_EQ(cacheEntryCount(), 1u);
    EXPECT_FALSE(logs.contains(kCacheLine));

    sim->stop(App::powerPoint);
    // The stop is polled so that the second play counts as a new start and asks for the images
    // again.
    poll();
    sim->play(App::powerPoint, 1);
    poll();
    EXPECT_EQ(scriptsOfKind(App::powerPoint, ScriptKind::exportSlides), 1u);
    EXPECT_EQ(logs.countExact(AppLogLevel::information, LogChannel::presentation(), kCacheLine), 1u) << logs.dump();
    const auto reports = delegate->eventsOf(Kind::slideImages);
    ASSERT_EQ(reports.size(), 2u);
    // The export count is still 1, yet images are reported a second time with the same file names:
    // they came from the cache.
    EXPECT_EQ(reports[1].folderFiles, reports[0].folderFiles);
    EXPECT_EQ(reports[1].folderFiles, (std::vector<std::string>{"1.jpeg", "2.jpeg", "3.jpeg"}));
}

TEST_F(PresentationCommandTest, ModifiedDocumentNeverUsesOrFillsTheCache) {
    sim->open(App::powerPoint, SimulatedPresenter::deck("Talk", 2, savedDocument("talk.pptx")));
    // Unsaved changes mean that the file on disk need not match what is shown, so images stored
    // for it could be wrong. Both starts export, and no entry is written.
    sim->setUnsavedChanges(App::powerPoint, true);
    sim->play(App::powerPoint, 1);
    make();
    poll();
    sim->stop(App::powerPoint);
    poll();
    sim->play(App::powerPoint, 1);
    poll();
    EXPECT_EQ(scriptsOfKind(App::powerPoint, ScriptKind::exportSlides), 2u);
    EXPECT_EQ(cacheEntryCount(), 0u);
    EXPECT_FALSE(logs.contains(kCacheLine));
    EXPECT_EQ(delegate->count(Kind::slideImages), 2u);
}

TEST_F(PresentationCommandTest, DocumentChangedDuringTheExportIsNotCached) {
    sim->open(App::powerPoint, SimulatedPresenter::deck("Talk", 2, savedDocument("talk.pptx")));
    sim->play(App::powerPoint, 1);
    // The change comes after the first identity read and before the second. The two readings
    // differ, so the images are reported but not stored; a single read before the export would
    // miss the edit. The hook takes a raw pointer because it is run by that same simulator.
    sim->setScriptHook([sim = sim.get()](App app, ScriptKind kind) {
        if (kind == ScriptKind::exportSlides) sim->setUnsavedChanges(app, true);  // edited while exporting
    });
    make();
    poll();
    EXPECT_EQ(delegate->count(Kind::slideImages), 1u);
    EXPECT_EQ(cacheEntryCount(), 0u);
    EXPECT_EQ(scriptsOfKind(App::powerPoint, ScriptKind::identity), 2u);  // read before and after
}

TEST_F(PresentationCommandTest, ExportScriptFailureIsOneErrorLineAndNoReport) {
    sim->open(App::powerPoint, SimulatedPresenter::deck("Talk", 2));
    sim->play(App::powerPoint, 1);
    sim->failScript(App::powerPoint, ScriptKind::exportSlides, -2700);
    make();
    poll();
    EXPECT_TRUE(logs.hasExact(AppLogLevel::error, LogChannel::presentation(),
                              std::string(kExportFailed) +
                                  "executionFailed(error: {NSAppleScriptErrorMessage = Simulated error -2700, "
                                  "NSAppleScriptErrorNumber = -2700})"))
        << logs.dump();
    EXPECT_EQ(delegate->count(Kind::slideImages), 0u);
    // The poll goes on after the failed export.
    EXPECT_EQ(delegate->kinds(), (std::vector<Kind>{Kind::stateChange, Kind::name, Kind::slideInfo}));
}

TEST_F(PresentationCommandTest, ExportFolderThatCannotBePreparedIsLoggedAndRunsNoExport) {
    // With a plain file where the temporary folder was, no folder can be made below it, and
    // preparation fails before an export script runs.
    std::filesystem::remove_all(temporaryDirectory());
    std::ofstream(temporaryDirectory()) << "not a folder";
    sim->open(App::powerPoint, SimulatedPresenter::deck("Talk", 2));
    sim->play(App::powerPoint, 1);
    make();
    poll();
    EXPECT_EQ(logs.withPrefix(AppLogLevel::error, LogChannel::presentation(), kExportFailed).size(), 1u) << logs.dump();
    EXPECT_EQ(scriptsOfKind(App::powerPoint, ScriptKind::exportSlides), 0u);
    EXPECT_EQ(delegate->count(Kind::slideImages), 0u);
}

TEST_F(PresentationCommandTest, LegacyOnlyPhonesSkipThePowerPointExport) {
    sim->open(App::powerPoint, SimulatedPresenter::deck("Talk", 2));
    sim->play(App::powerPoint, 1);
    // Here the poll, not a command, would start the export. The legacy check stops it, and state,
    // name and slide info are reported as usual.
    authorization->onlyLegacy = true;
    make();
    poll();
    EXPECT_EQ(logs.countExact(AppLogLevel::information, LogChannel::general(), kLegacyLine), 1u);
    EXPECT_EQ(scriptsOfKind(App::powerPoint, ScriptKind::exportSlides), 0u);
    EXPECT_EQ(delegate->kinds(), (std::vector<Kind>{Kind::stateChange, Kind::name, Kind::slideInfo}));
}

TEST_F(PresentationCommandTest, EmptyExportLogsNoFilesFoundAndTheOldImagesAreNotReportedAgain) {
    choose(PresenterAppType::keynote);
    sim->open(App::keynote, SimulatedPresenter::deck("Deck", 2));
    make();
    command(MessageType::startSlideshow);
    poll();
    ASSERT_EQ(delegate->count(Kind::slideImages), 1u);

    // The second deck has 0 slides, so the export leaves the emptied folder empty. That counts as
    // a failure: no report is added to the first one.
    sim->open(App::keynote, SimulatedPresenter::deck("Empty", 0));  // Keynote exports nothing for it
    command(MessageType::startSlideshow);
    EXPECT_TRUE(logs.hasExact(AppLogLevel::error, LogChannel::presentation(),
                              std::string(kExportFailed) + "no files found in " + slidesFolder().string()))
        << logs.dump();
    EXPECT_EQ(delegate->count(Kind::slideImages), 1u);

    // The folder was emptied for the failed export: a replay names no folder.
    replay();
    EXPECT_FALSE(delegate->eventsOf(Kind::replay).back().snapshot->slideImagesDirectory);
}

TEST_F(PresentationCommandTest, ReplayWhileAnExportRefillsTheFolderNamesNoFolder) {
    choose(PresenterAppType::keynote);
    sim->open(App::keynote, SimulatedPresenter::deck("Deck", 2));
    make();
    command(MessageType::startSlideshow);
    // The poll provides the snapshot that a replay needs. The first replay proves that it names
    // the folder, so its absence later is due to the running export.
    poll();
    replay();
    ASSERT_EQ(delegate->eventsOf(Kind::replay).back().snapshot->slideImagesDirectory, slidesFolder());

    auto release = holdScript(ScriptKind::exportSlides);
    auto started = commandLater(MessageType::startSlideshow);
    // Replaying before the export script is reached could still find the old images in place and
    // name the folder.
    ASSERT_TRUE(test::waitUntil([&] { return heldReached->load(); }));
    replay();  // the export is emptying and refilling the folder right now
    EXPECT_FALSE(delegate->eventsOf(Kind::replay).back().snapshot->slideImagesDirectory);

    release->set_value();
    ASSERT_EQ(started.wait_for(test::kWaitTimeout), std::future_status::ready);
    replay();
    EXPECT_EQ(delegate->eventsOf(Kind::replay).back().snapshot->slideImagesDirectory, slidesFolder());
    EXPECT_EQ(delegate->count(Kind::slideImages), 2u);
}

TEST_F(PresentationCommandTest, ExportOvertakenByANewerOneIsNotReported) {
    choose(PresenterAppType::keynote);
    sim->open(App::keynote, SimulatedPresenter::deck("Deck", 2));
    make();
    // Only the first export is held, so the second runs freely once the first is released.
    auto release = holdScript(ScriptKind::exportSlides);
    auto first = commandLater(MessageType::startSlideshow);
    ASSERT_TRUE(test::waitUntil([&] { return heldReached->load(); }));
    auto second = commandLater(MessageType::startSlideshow);
    // The second export is queued once the device authorisation has answered it
    // on the main thread and the manager has taken the answer on its strand.
    ASSERT_TRUE(test::waitUntil([&] { return authorization->questions == 2; }));
    // The question count can rise before the answer has travelled back. An empty task on the main
    // actor runs after the answer there, and isObserving then passes through the manager behind
    // it, so the second export is in line before the release.
    run(onMain(main.actor(), [] {}));
    run(manager->isObserving());
    release->set_value();
    // Both commands must be finished before the counts are read: two export scripts ran, yet the
    // first found itself replaced by a newer one and kept silent.
    ASSERT_EQ(first.wait_for(test::kWaitTimeout), std::future_status::ready);
    ASSERT_EQ(second.wait_for(test::kWaitTimeout), std::future_status::ready);
    EXPECT_EQ(scriptsOfKind(App::keynote, ScriptKind::exportSlides), 2u);
    EXPECT_EQ(delegate->count(Kind::slideImages), 1u);  // only the export that filled the folder last
}

}  // namespace
}  // namespace vt
