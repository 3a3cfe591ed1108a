/*
 * Exercises the PowerPoint, Keynote and Google Slides clients against a simulated presenter that
 * stands in for both the script engine and the application workspace. A typical test prepares the
 * simulator with installed applications, open decks, planted answers or failures, calls a client
 * operation, and then compares the result with the scripts the simulator recorded. Log capture and
 * a recording converter show the side effects. The last tests check the client table, a fetch
 * through perform, and the simulator's own strictness, on which the script checks depend.
 */
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <fstream>

#include "presentation/clients/apple_script.h"
#include "presentation/clients/google_slides_client.h"
#include "presentation/clients/keynote_client.h"
#include "presentation/clients/power_point_client.h"
#include "presentation/clients/presentation_clients.h"
#include "presentation/clients/presenter_scripts.h"
#include "support/log_capture.h"
#include "support/simulated_presenter.h"
#include "support/temp_dir.h"

namespace vt {
namespace {

using test::SimulatedPresenter;
using App = SimulatedPresenter::App;
using Kind = SimulatedPresenter::ScriptKind;

// Runs `f` and returns the AppleScriptError it threw.
template <class F>
std::optional<AppleScriptError> errorOf(F&& f) {
    // Other exception types are not caught, so they leave the helper and fail the test instead of
    // passing for an AppleScriptError.
    try {
        f();
    } catch (const AppleScriptError& e) {
        return e;
    }
    // An empty optional means that the call threw nothing, which is why the tests can use the
    // result directly as a condition.
    return std::nullopt;
}

// Builds the expected state with its fields in one fixed order. The counts are 16 bits wide, the
// same range the clients clamp to.
PresentationStateInfo stateInfo(PresentationState status, std::optional<std::string> name, std::uint16_t count,
                                std::uint16_t current, std::optional<std::string> note) {
    PresentationStateInfo info;
    info.status = status;
    info.name = std::move(name);
    info.slidesCount = count;
    info.currentSlideIndex = current;
    info.note = std::move(note);
    return info;
}

// The simulator is passed twice, once as engine and once as workspace, so what is installed and
// what scripts answer come from one model. The converter only records its arguments, which keeps
// PDF rendering out of these tests.
class PowerPointClientTest : public testing::Test {
protected:
    PowerPointClientTest()
        : sim(std::make_shared<SimulatedPresenter>()),
          client(sim, sim, [this](const std::filesystem::path& pdf, const std::filesystem::path& folder) {
              conversions.emplace_back(pdf, folder);
          }) {}

    // Members are initialized in declaration order. The simulator has to come before the client,
    // whose constructor receives it, and the recorded conversions are in place before the callback
    // can use them.
    std::shared_ptr<SimulatedPresenter> sim;
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> conversions;
    PowerPointClient client;
    test::LogCapture logs;
};

// The order of the five scripts is part of the expectation. Notes come last because their script
// contains the slide number: the current slide was read as 4, so the notes of slide 4 are
// requested.
TEST_F(PowerPointClientTest, FetchReadsAPlayingPresentation) {
    sim->installPowerPoint().open(App::powerPoint, SimulatedPresenter::deck("Quarterly", 12)).play(App::powerPoint, 4);
    EXPECT_EQ(client.fetchPresentationState(), stateInfo(PresentationState::playing, "Quarterly", 12, 4, "Notes 4"));
    EXPECT_EQ(sim->executedKinds(App::powerPoint),
              (std::vector<Kind>{Kind::name, Kind::playing, Kind::currentSlide, Kind::count, Kind::notes}));
    EXPECT_EQ(sim->executedScripts().back().source, scripts::powerPointNotes(4));
}

// An open deck that isn't playing has position 0 in PowerPoint. The notes script is still sent for
// slide 0, and its lack of a result becomes a missing note, not an error.
TEST_F(PowerPointClientTest, WithoutSlideshowAsksForTheNotesOfSlideZero) {
    sim->installPowerPoint().open(App::powerPoint, SimulatedPresenter::deck("Draft", 3));
    EXPECT_EQ(client.fetchPresentationState(), stateInfo(PresentationState::opened, "Draft", 3, 0, std::nullopt));
    EXPECT_EQ(sim->executedScripts().back().source, scripts::powerPointNotes(0));
}

// A name result that is a list has no text and is treated like no result at all. The fetch then
// returns a default state, not an empty optional, and the four remaining scripts are never sent.
TEST_F(PowerPointClientTest, NameWithoutTextEndsTheFetchEarly) {
    sim->installPowerPoint().answerScript(App::powerPoint, Kind::name, ScriptValue::list({}));
    EXPECT_EQ(client.fetchPresentationState(), PresentationStateInfo{});
    EXPECT_EQ(sim->scriptCount(), 1u);

    // Resets the recorded scripts so that the next count of 1 belongs to the second fetch alone.
    sim->clearHistory();
    sim->answerScript(App::powerPoint, Kind::name, std::nullopt);  // no result at all
    EXPECT_EQ(client.fetchPresentationState(), PresentationStateInfo{});
    EXPECT_EQ(sim->scriptCount(), 1u);
}

// Once a name has been read, each later value may be absent on its own: no playing flag means
// opened, no numbers mean 0, and no notes mean no note.
TEST_F(PowerPointClientTest, AbsentResultsGiveDefaults) {
    sim->installPowerPoint().open(App::powerPoint, SimulatedPresenter::deck("Deck", 3));
    for (Kind k : {Kind::playing, Kind::currentSlide, Kind::count, Kind::notes}) {
        sim->answerScript(App::powerPoint, k, std::nullopt);
    }
    EXPECT_EQ(client.fetchPresentationState(), stateInfo(PresentationState::opened, "Deck", 0, 0, std::nullopt));
}

// Out-of-range numbers stick to the nearest limit instead of wrapping. A plain cast to 16 bits
// would turn 70000 into 4464 and -5 into 65531; clamping gives 65535 and 0.
TEST_F(PowerPointClientTest, CountsAreClampedToSixteenBits) {
    sim->installPowerPoint().open(App::powerPoint, SimulatedPresenter::deck("Big", 3)).play(App::powerPoint);
    sim->answerScript(App::powerPoint, Kind::count, ScriptValue::integer(70000));
    sim->answerScript(App::powerPoint, Kind::currentSlide, ScriptValue::integer(-5));
    const auto info = client.fetchPresentationState();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->slidesCount, 65535);
    EXPECT_EQ(info->currentSlideIndex, 0);
    EXPECT_EQ(sim->executedScripts().back().source, scripts::powerPointNotes(-5));  // the raw position is asked for
}

TEST_F(PowerPointClientTest, NotInstalledFailsFetchAndIdentityButNotStartOrExport) {
    // The unary plus turns each captureless lambda into a plain function pointer. Without it the
    // two lambdas have different types and the list has no common element type.
    for (auto op : {+[](PowerPointClient& c) { c.fetchPresentationState(); },
                    +[](PowerPointClient& c) { c.documentIdentity(); }}) {
        const auto error = errorOf([&] { op(client); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), AppleScriptError::Kind::applicationNotInstalled);
        EXPECT_EQ(error->appType(), PresenterAppType::powerPoint);
    }
    // Both operations look for the application first and stop there, so the engine has seen
    // nothing up to this point.
    EXPECT_EQ(sim->scriptCount(), 0u);

    // Starting doesn't check for the application beforehand. The script is sent regardless, and
    // the error comes from running it.
    EXPECT_TRUE(errorOf([&] { client.startSlideshow(); }));
    EXPECT_TRUE(errorOf([&] { client.startSlideshowFromCurrentSlide(); }));
    EXPECT_EQ(sim->scriptCount(), 2u);  // both scripts were sent
}

// A failure partway through a fetch discards the name and position already read: the exception
// replaces the whole state, so a caller never sees a half-filled one.
TEST_F(PowerPointClientTest, ScriptFailuresReachTheCallerAndDropEarlierValues) {
    sim->installPowerPoint().open(App::powerPoint, SimulatedPresenter::deck("Deck", 3));
    sim->failScript(App::powerPoint, Kind::count, ScriptErrorDictionary{{kScriptErrorNumberKey, "-1728"}}, 1);
    auto error = errorOf([&] { client.fetchPresentationState(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), AppleScriptError::Kind::executionFailed);
    EXPECT_EQ(error->errorDictionary().at(kScriptErrorNumberKey), "-1728");
    EXPECT_EQ(sim->executedKinds(App::powerPoint).back(), Kind::count);  // no notes script after the failure

    // Denied automation surfaces as permissionMissing, a different kind from an ordinary script
    // failure, so callers can tell the two apart.
    sim->denyAutomation(App::powerPoint);
    error = errorOf([&] { client.fetchPresentationState(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), AppleScriptError::Kind::permissionMissing);
    EXPECT_TRUE(logs.entries().empty());  // the client reports nothing itself
}

// The screen count is read at each start, not remembered: the same client asks for no presenter
// view at first and for presenter view once a second screen is attached.
TEST_F(PowerPointClientTest, StartAsksForPresenterViewOnlyWithTwoScreens) {
    sim->installPowerPoint().open(App::powerPoint, SimulatedPresenter::deck("Deck", 3));
    EXPECT_TRUE(client.startSlideshow());
    EXPECT_EQ(sim->lastPresenterViewChoice(), false);
    EXPECT_EQ(sim->executedScripts().back().source, scripts::powerPointStart(false));

    sim->setScreenCount(2);
    EXPECT_TRUE(client.startSlideshow());
    EXPECT_EQ(sim->lastPresenterViewChoice(), true);
    EXPECT_TRUE(sim->isPlaying(App::powerPoint));
}

// No result is not an exception here. It becomes the return value false plus exactly one error
// line in the log.
TEST_F(PowerPointClientTest, StartWithoutResultReportsFalseAndLogs) {
    sim->installPowerPoint().answerScript(App::powerPoint, Kind::start, std::nullopt);
    EXPECT_FALSE(client.startSlideshow());
    const auto lines = logs.matching("PowerPointClient:");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "PowerPointClient: Failed to start slideshow. AppleScript returned nil.");
    EXPECT_EQ(lines[0].category, "general");
    EXPECT_EQ(lines[0].type, SystemLogSink::EntryType::error);
}

// For PowerPoint this operation brings the application to the front and reports false. The
// slideshow does not start even though a deck is open.
TEST_F(PowerPointClientTest, StartFromCurrentOnlyActivates) {
    sim->installPowerPoint().open(App::powerPoint, SimulatedPresenter::deck("Deck", 3));
    EXPECT_FALSE(client.startSlideshowFromCurrentSlide());
    EXPECT_EQ(sim->activationCount(App::powerPoint), 1);
    EXPECT_FALSE(sim->isPlaying(App::powerPoint));
}

// Export takes two steps: the script saves temp.pdf into the target folder, then the converter
// receives that file and the same folder.
TEST_F(PowerPointClientTest, ExportSavesAPdfAndConvertsIt) {
    test::TempDir dir;
    sim->installPowerPoint().open(App::powerPoint, SimulatedPresenter::deck("Deck", 3));
    client.exportSlideImages(dir.path());
    EXPECT_EQ(sim->lastExportLocation(App::powerPoint), dir / "temp.pdf");
    // The PDF is still there because the recording converter leaves it alone. The client itself
    // doesn't delete it after the conversion call.
    EXPECT_TRUE(std::filesystem::exists(dir / "temp.pdf"));
    ASSERT_EQ(conversions.size(), 1u);
    EXPECT_EQ(conversions[0].first, dir / "temp.pdf");
    EXPECT_EQ(conversions[0].second, dir.path());
    EXPECT_TRUE(logs.entries().empty());
}

// A finished script without a result is logged but doesn't stop the export; the converter still
// runs. Only an exception prevents the conversion, as the next test shows.
TEST_F(PowerPointClientTest, ExportWithoutResultLogsAndStillConverts) {
    test::TempDir dir;
    sim->installPowerPoint().answerScript(App::powerPoint, Kind::exportSlides, std::nullopt);
    client.exportSlideImages(dir.path());
    EXPECT_EQ(logs.count("PowerPointClient: Failed to export slides as PDF. AppleScript returned nil."), 1u);
    EXPECT_EQ(conversions.size(), 1u);
}

// With no presentation open the export script fails. The exception leaves the client before the
// converter is reached, so no conversion is attempted on a file that was never saved.
TEST_F(PowerPointClientTest, FailedExportConvertsNothing) {
    test::TempDir dir;
    sim->installPowerPoint();  // no presentation open
    EXPECT_TRUE(errorOf([&] { client.exportSlideImages(dir.path()); }));
    EXPECT_TRUE(conversions.empty());
}

// An empty result stands for a script that finished without returning anything; an empty expected
// value means that the client can't give an identity. The name becomes the suffix of the generated
// test name.
struct IdentityCase {
    const char* name;
    std::optional<ScriptValue> result;
    std::optional<DocumentIdentity> expected;
};

void PrintTo(const IdentityCase& c, std::ostream* os) { *os << c.name; }

class PowerPointIdentityTest : public testing::TestWithParam<IdentityCase> {};

TEST_P(PowerPointIdentityTest, ReadsTheIdentityList) {
    auto sim = std::make_shared<SimulatedPresenter>();
    sim->installPowerPoint().answerScript(App::powerPoint, Kind::identity, GetParam().result);
    // No converter is needed, since reading the identity never exports.
    PowerPointClient client(sim, sim, nullptr);
    EXPECT_EQ(client.documentIdentity(), GetParam().expected);
}

// A valid answer is a list of exactly three items: path, saved flag and slide count. The flag is
// inverted on the way, so saved = true becomes unsaved changes = false. An empty path text keeps
// the identity without a path, whereas a path item that has no text form rejects the whole answer,
// as do two or four items.
INSTANTIATE_TEST_SUITE_P(
    Results, PowerPointIdentityTest,
    testing::Values(
        IdentityCase{"Saved",
                     ScriptValue::list({ScriptValue::text("/Users/a/Deck.pptx"), ScriptValue::boolean(true),
                                        ScriptValue::integer(9)}),
                     DocumentIdentity{"/Users/a/Deck.pptx", false, 9}},
        IdentityCase{
            "UnsavedChanges",
            ScriptValue::list({ScriptValue::text("/d.pptx"), ScriptValue::boolean(false), ScriptValue::integer(2)}),
            DocumentIdentity{"/d.pptx", true, 2}},
        IdentityCase{"EmptyPath",
                     ScriptValue::list({ScriptValue::text(""), ScriptValue::boolean(true), ScriptValue::integer(4)}),
                     DocumentIdentity{std::nullopt, false, 4}},
        IdentityCase{"TwoItems", ScriptValue::list({ScriptValue::text("/d"), ScriptValue::boolean(true)}),
                     std::nullopt},
        IdentityCase{"FourItems",
                     ScriptValue::list({ScriptValue::text("/d"), ScriptValue::boolean(true), ScriptValue::integer(1),
                                        ScriptValue::integer(1)}),
                     std::nullopt},
        IdentityCase{"PathWithoutText",
                     ScriptValue::list({ScriptValue::list({}), ScriptValue::boolean(true), ScriptValue::integer(4)}),
                     std::nullopt},
        IdentityCase{"MissingValue", ScriptValue::missingValue(), std::nullopt},
        IdentityCase{"NoResult", std::nullopt, std::nullopt}),
    [](const testing::TestParamInfo<IdentityCase>& info) { return std::string(info.param.name); });

// Here the answer comes from the simulator's own document state instead of a planted list, which
// ties the parsing to the script the client really sends. Closing the document leaves no identity.
TEST(PowerPointIdentityModelTest, ReadsTheSimulatedDocument) {
    auto sim = std::make_shared<SimulatedPresenter>();
    sim->installPowerPoint().open(App::powerPoint, SimulatedPresenter::deck("Deck", 5, "/Users/a/Deck.pptx"));
    sim->setUnsavedChanges(App::powerPoint, true);
    PowerPointClient client(sim, sim, nullptr);
    EXPECT_EQ(client.documentIdentity(), (DocumentIdentity{"/Users/a/Deck.pptx", true, 5}));
    sim->closeAll(App::powerPoint);
    EXPECT_EQ(client.documentIdentity(), std::nullopt);
}

// ---- Keynote ----

class KeynoteClientTest : public testing::Test {
protected:
    // Unlike the PowerPoint client, this one is given no converter: Keynote writes the slide
    // images itself.
    KeynoteClientTest() : sim(std::make_shared<SimulatedPresenter>()), client(sim, sim) {}
    std::shared_ptr<SimulatedPresenter> sim;
    KeynoteClient client;
    test::LogCapture logs;
};

// Keynote can be installed under more than one bundle identifier, and the client has to address
// the one it found in every script it sends.
TEST_F(KeynoteClientTest, AddressesTheFirstInstalledBundleIdentifier) {
    sim->installKeynote("com.apple.iWork.Keynote").open(App::keynote, SimulatedPresenter::deck("Old", 2));
    // Without a slideshow Keynote still reports its selected slide, so the position is 1 and its
    // notes are read. PowerPoint gives 0 in the same situation.
    EXPECT_EQ(client.fetchPresentationState(), stateInfo(PresentationState::opened, "Old", 2, 1, "Notes 1"));
    for (const auto& s : sim->executedScripts()) {
        // rfind with start position 0 can match only at the beginning, so a result of 0 means that
        // the script starts with this line.
        EXPECT_EQ(s.source.rfind("    tell application id \"com.apple.iWork.Keynote\"\n", 0), 0u);
    }

    // Both installed: the first candidate wins.
    struct Both final : ApplicationWorkspace {
        // Returns a path for whatever identifier is asked about, which makes every candidate look
        // installed and leaves the choice to the client's order of preference.
        std::optional<std::filesystem::path> urlForApplication(const std::string& id) const override {
            return "/" + id;
        }
        int attachedScreenCount() const override { return 1; }
    };
    auto recorder = std::make_shared<SimulatedPresenter>();
    // The engine and the workspace disagree on purpose: the workspace lets the client go ahead,
    // while the recorder fails the script but still keeps its source, from which the chosen
    // identifier can be read.
    KeynoteClient both(recorder, std::make_shared<Both>());
    EXPECT_TRUE(errorOf([&] { both.startSlideshow(); }));  // the simulator has no Keynote installed
    ASSERT_EQ(recorder->scriptCount(), 1u);
    EXPECT_EQ(recorder->executedScripts()[0].source, scripts::keynoteStart("id \"com.apple.Keynote\""));
}

TEST_F(KeynoteClientTest, NotInstalledFailsEveryOperationWithoutScripts) {
    test::TempDir dir;
    // All five operations are covered because each needs the bundle identifier to build its
    // script. That differs from PowerPoint, where starting sends the script without looking first.
    const std::vector<std::function<void()>> operations = {
        [&] { client.fetchPresentationState(); }, [&] { client.startSlideshow(); },
        [&] { client.startSlideshowFromCurrentSlide(); }, [&] { client.exportSlideImages(dir.path()); },
        [&] { client.documentIdentity(); }};
    for (const auto& op : operations) {
        const auto error = errorOf(op);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), AppleScriptError::Kind::applicationNotInstalled);
        EXPECT_EQ(error->appType(), PresenterAppType::keynote);
    }
    // The history was never cleared in the loop, so this one check covers all five operations.
    EXPECT_EQ(sim->scriptCount(), 0u);
}

// Same five steps in the same order as for PowerPoint; the notes requested are those of slide 12,
// the position read earlier.
TEST_F(KeynoteClientTest, FetchReadsAPlayingDocument) {
    sim->installKeynote().open(App::keynote, SimulatedPresenter::deck("Launch", 20)).play(App::keynote, 12);
    EXPECT_EQ(client.fetchPresentationState(), stateInfo(PresentationState::playing, "Launch", 20, 12, "Notes 12"));
    EXPECT_EQ(sim->executedKinds(App::keynote),
              (std::vector<Kind>{Kind::name, Kind::playing, Kind::currentSlide, Kind::count, Kind::notes}));
}

// With nothing open, the name script yields no text, and the fetch ends after that single script
// with a default state.
TEST_F(KeynoteClientTest, NoDocumentGivesAnEmptyStateAndNoIdentity) {
    sim->installKeynote();
    EXPECT_EQ(client.fetchPresentationState(), PresentationStateInfo{});
    EXPECT_EQ(sim->scriptCount(), 1u);
    EXPECT_EQ(client.documentIdentity(), std::nullopt);
}

// When the current slide can't be read, the position falls back to 0 and the fetch goes on: the
// slide count still arrives, and the notes are requested for slide 0.
TEST_F(KeynoteClientTest, UnavailableCurrentSlideAsksForTheNotesOfSlideZero) {
    sim->installKeynote().open(App::keynote, SimulatedPresenter::deck("Deck", 3)).setKeynoteCurrentSlideUnavailable();
    EXPECT_EQ(client.fetchPresentationState(), stateInfo(PresentationState::opened, "Deck", 3, 0, std::nullopt));
    EXPECT_EQ(sim->executedScripts().back().source, scripts::keynoteNotes("id \"com.apple.Keynote\"", 0));
}

// Covers the opposite ends from the PowerPoint test. The count -2 becomes 0 and the position
// 123456 becomes 65535; a plain cast would give 65534 and 57920.
TEST_F(KeynoteClientTest, CountsAreClampedToSixteenBits) {
    sim->installKeynote().open(App::keynote, SimulatedPresenter::deck("Deck", 3));
    sim->answerScript(App::keynote, Kind::count, ScriptValue::integer(-2));
    sim->answerScript(App::keynote, Kind::currentSlide, ScriptValue::integer(123456));
    const auto info = client.fetchPresentationState();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->slidesCount, 0);
    EXPECT_EQ(info->currentSlideIndex, 65535);
}

// The order of the two starts matters. Starting from the current slide must leave slide 5 in
// place, and the second start must then move to slide 1. The other way round, both would end on
// slide 1 and prove nothing.
TEST_F(KeynoteClientTest, StartsFromTheFirstOrTheCurrentSlide) {
    sim->installKeynote().open(App::keynote, SimulatedPresenter::deck("Deck", 9)).goToSlide(App::keynote, 5);
    EXPECT_TRUE(client.startSlideshowFromCurrentSlide());
    EXPECT_EQ(sim->currentSlide(App::keynote), 5);
    EXPECT_TRUE(client.startSlideshow());
    EXPECT_EQ(sim->currentSlide(App::keynote), 1);
    EXPECT_TRUE(sim->isPlaying(App::keynote));
}

TEST_F(KeynoteClientTest, StartsWithoutResultReportFalseAndLog) {
    sim->installKeynote();
    sim->answerScript(App::keynote, Kind::start, std::nullopt);
    sim->answerScript(App::keynote, Kind::startFromCurrent, std::nullopt);
    EXPECT_FALSE(client.startSlideshow());
    EXPECT_FALSE(client.startSlideshowFromCurrentSlide());
    // Comparing the complete list also shows that the two starts log one line each, with different
    // texts and in call order.
    EXPECT_EQ(logs.texts(),
              (std::vector<std::string>{
                  "KeynoteClient: Failed to start slideshow. AppleScript returned nil.",
                  "KeynoteClient: Failed to start slideshow from current slide. AppleScript returned nil."}));
}

// Files are numbered from 1, so a deck of three slides gives SlidesData.1.jpeg to
// SlidesData.3.jpeg, with no intermediate PDF conversion.
TEST_F(KeynoteClientTest, ExportLeavesOneImagePerSlide) {
    test::TempDir dir;
    sim->installKeynote().open(App::keynote, SimulatedPresenter::deck("Deck", 3));
    client.exportSlideImages(dir.path());
    for (int i = 1; i <= 3; ++i) {
        const auto file = dir / ("SlidesData." + std::to_string(i) + ".jpeg");
        ASSERT_TRUE(std::filesystem::exists(file)) << file;
        std::ifstream in(file, std::ios::binary);
        // Every JPEG file begins with the bytes FF D8. The buffer starts out zeroed, so a file too
        // short to fill it fails the checks below.
        unsigned char soi[2] = {};
        in.read(reinterpret_cast<char*>(soi), 2);
        EXPECT_EQ(soi[0], 0xFF);
        EXPECT_EQ(soi[1], 0xD8);
    }

    // A missing export result is accepted silently for Keynote, while the PowerPoint client logs
    // an error line in the same case.
    sim->answerScript(App::keynote, Kind::exportSlides, std::nullopt);
    client.exportSlideImages(dir.path());
    EXPECT_TRUE(logs.entries().empty());  // no result is not worth a line here
}

// Keynote reports a modified flag, so it is taken over unchanged; PowerPoint reports a saved flag,
// which has to be inverted.
TEST_F(KeynoteClientTest, IdentityPassesTheModifiedFlagThrough) {
    sim->installKeynote().open(App::keynote, SimulatedPresenter::deck("Deck", 6, "/Users/a/Deck.key"));
    EXPECT_EQ(client.documentIdentity(), (DocumentIdentity{"/Users/a/Deck.key", false, 6}));
    sim->setUnsavedChanges(App::keynote, true);
    EXPECT_EQ(client.documentIdentity(), (DocumentIdentity{"/Users/a/Deck.key", true, 6}));
    // The newly opened deck becomes the one the identity describes. A document without a path
    // still has an identity, with its own slide count of 2 and a clear modified flag.
    sim->open(App::keynote, SimulatedPresenter::deck("Unreadable", 2));  // no file path
    EXPECT_EQ(client.documentIdentity(), (DocumentIdentity{std::nullopt, false, 2}));
}

// The deck is open and readable, so the refused permission is the sole reason for the failure, and
// it must not be reported as a missing application or a general script error.
TEST_F(KeynoteClientTest, PermissionRefusalIsReported) {
    sim->installKeynote().open(App::keynote, SimulatedPresenter::deck("Deck", 2)).denyAutomation(App::keynote);
    const auto error = errorOf([&] { client.fetchPresentationState(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), AppleScriptError::Kind::permissionMissing);
}

// A folder name is data: quotes and backslashes in it reach the application as
// part of the path and change nothing else in the script.
TEST(ScriptEscapingTest, ExportFoldersWithQuotesAndBackslashes) {
    test::TempDir dir;
    // The folder name holds quotes, a backslash and text that reads like script code. Pasted in
    // without escaping, the first quote would end the AppleScript string and the words after it
    // would become part of the script.
    const auto folder = dir / "we\"ird\\ \") & quit & (\"";
    std::filesystem::create_directories(folder);
    auto sim = std::make_shared<SimulatedPresenter>();
    sim->installPowerPoint().installKeynote().open(App::powerPoint, SimulatedPresenter::deck("Deck", 2));
    sim->open(App::keynote, SimulatedPresenter::deck("Deck", 2));

    // The simulated PowerPoint saves a two-page PDF, which the export turns into images.
    PowerPointClient(sim, sim).exportSlideImages(folder);
    EXPECT_TRUE(std::filesystem::exists(folder / "1.jpeg"));
    EXPECT_TRUE(std::filesystem::exists(folder / "2.jpeg"));
    // The converter used when none is passed removes temp.pdf once the images are written, so the
    // folder keeps just the images.
    EXPECT_FALSE(std::filesystem::exists(folder / "temp.pdf"));
    KeynoteClient(sim, sim).exportSlideImages(folder);
    EXPECT_TRUE(std::filesystem::exists(folder / "SlidesData.2.jpeg"));
    // The simulator leaves the kind empty for a script it doesn't recognize. A kind on every
    // recorded script therefore shows that the odd folder name left the script structure intact.
    for (const auto& s : sim->executedScripts()) EXPECT_TRUE(s.kind.has_value()) << s.source;
}

// ---- Google Slides and the table ----

TEST(GoogleSlidesClientTest, SendsNothingAndNeverFails) {
    test::TempDir dir;
    GoogleSlidesClient client;
    // The second round shows that a fetch leaves nothing behind that would change the next answer.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(client.fetchPresentationState(),
                  stateInfo(PresentationState::googleSlides, std::nullopt, 0, 0, std::nullopt));
    }
    EXPECT_FALSE(client.startSlideshow());
    EXPECT_FALSE(client.startSlideshowFromCurrentSlide());
    client.exportSlideImages(dir.path());
    // Export returns without an error but writes nothing, so callers can't take its return as a
    // sign that images exist.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    EXPECT_EQ(client.documentIdentity(), std::nullopt);
}

// The table hands out references to a common base. A dynamic_cast to the expected class gives a
// null pointer if an application type is mapped to the wrong client.
TEST(PresentationClientsTest, OneClientPerApplication) {
    auto sim = std::make_shared<SimulatedPresenter>();
    PresentationClients clients(sim, sim, nullptr);
    EXPECT_NE(dynamic_cast<PowerPointClient*>(&clients.client(PresenterAppType::powerPoint)), nullptr);
    EXPECT_NE(dynamic_cast<KeynoteClient*>(&clients.client(PresenterAppType::keynote)), nullptr);
    EXPECT_NE(dynamic_cast<GoogleSlidesClient*>(&clients.client(PresenterAppType::googleSlides)), nullptr);
}

// The way the presentation manager calls a client: inside perform, off its own executor.
TEST(PresentationClientsTest, FetchThroughPerform) {
    auto sim = std::make_shared<SimulatedPresenter>();
    sim->installKeynote().open(App::keynote, SimulatedPresenter::deck("Deck", 4)).play(App::keynote, 2);
    PresentationClients clients(sim, sim, nullptr);
    asio::io_context io;
    auto result = asio::co_spawn(
        io, perform([&clients] { return clients.client(PresenterAppType::keynote).fetchPresentationState(); }),
        asio::use_future);
    io.run();
    EXPECT_EQ(result.get(), stateInfo(PresentationState::playing, "Deck", 4, 2, "Notes 2"));
}

// Scripts are matched exactly: one extra newline is enough to have a known script refused. The
// attempt is recorded all the same, with an empty kind, which is what the escaping test looks for.
TEST(SimulatedPresenterTest, RefusesScriptsItDoesNotKnow) {
    SimulatedPresenter sim;
    sim.installPowerPoint();
    EXPECT_EQ(sim.execute(scripts::powerPointName() + "\n").status, ScriptExecution::Status::notCompilable);
    EXPECT_EQ(sim.executedScripts().at(0).kind, std::nullopt);
}

// The export tests build on this generated PDF, so its header and page count are checked
// separately: three pages requested must show up as a page count of 3 in the file.
TEST(SimulatedPresenterTest, WritesAPdfWithOnePagePerSlide) {
    test::TempDir dir;
    test::writeFixturePdf(dir / "deck.pdf", 3);
    std::ifstream in(dir / "deck.pdf");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.rfind("%PDF-1.4", 0), 0u);
    EXPECT_NE(text.find("/Count 3"), std::string::npos);
}

}  // namespace
}  // namespace vt
