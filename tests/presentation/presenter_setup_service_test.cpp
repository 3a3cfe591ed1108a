/*
 * Exercises a presenter setup service against a simulated presenter, so no real application or
 * script runs. A test installs or breaks applications in the simulator, builds a service over a
 * temporary directory, and runs one of its coroutines to the end on a small runtime. Whatever was
 * thrown comes back as a value, which is checked together with the scripts sent, the sleeps asked
 * of the clock, the lines logged and the contents of the export folder. Simulator, clock and log
 * are shared by a test and its service, so the simulator has to be set up before the coroutine
 * starts.
 */
#include "presentation/presenter_setup_service.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <fstream>

#include "core/async/runtime.h"
#include "core/async/task.h"
#include "presentation/clients/apple_script.h"
#include "presentation/clients/presenter_scripts.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "support/simulated_presenter.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace vt {
namespace {

using namespace std::chrono_literals;
using test::SimulatedPresenter;
using App = SimulatedPresenter::App;
using ScriptKind = SimulatedPresenter::ScriptKind;
using SetupKind = PresenterSetupError::Kind;

// One test expects exactly this line and another expects its absence. Sharing the constant keeps
// the second from passing merely because the wording differs.
constexpr const char* kDespiteLine =
    "PresenterSetupService: PowerPoint preflight PDF was exported despite a script execution error";

// Members are destroyed in reverse order of declaration: the runtime goes first, then the log
// capture, clock and simulator, and the directory last. New members used by coroutines belong
// above the runtime.
class PresenterSetupServiceTest : public testing::Test {
protected:
    PresenterSetupServiceTest() { std::filesystem::create_directories(base()); }
    ~PresenterSetupServiceTest() override {
        // A destructor body runs before any member is destroyed, so this synchronises with the
        // script queue while the simulator, logs and directory still exist.
        appleScriptQueue().runSync([] {});
    }

    std::filesystem::path base() const { return dir.path() / "tmp"; }
    // The export folder as the service places it below its temporary directory. Tests that pass
    // another directory to service() must build this path themselves.
    std::filesystem::path folder() const { return base() / "SlidesData"; }

    // The simulator fills two roles at once: it executes the scripts and it answers for the
    // installed applications. Without an argument the service works below base().
    PresenterSetupService service(std::optional<std::filesystem::path> temporaryDirectory = std::nullopt) {
        return PresenterSetupService({sim, sim, temporaryDirectory ? temporaryDirectory : base(), clock});
    }

    // Runs the awaitable; the error it threw, or none.
    std::exception_ptr outcome(asio::awaitable<void> awaitable) {
        // Everything is caught, not just setup errors, because tests also look for file system
        // errors. A null pointer means the coroutine ran to its end.
        try {
            test::runAwaitable(runtime.executor(), std::move(awaitable));
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }

    // The type behind an exception_ptr can only be reached by rethrowing it. No value comes back
    // both for success and for an error of another type, so an empty result alone does not prove
    // success.
    static std::optional<PresenterSetupError> setupError(const std::exception_ptr& e) {
        try {
            // rethrow_exception must not be given a null pointer, hence the test first.
            if (e) std::rethrow_exception(e);
        } catch (const PresenterSetupError& error) {
            return error;
        } catch (...) {
        }
        return std::nullopt;
    }

    bool folderIsEmpty() const {
        // The order matters: is_empty throws for a path that does not exist. True therefore means
        // that the folder was kept and only its contents are gone.
        return std::filesystem::is_directory(folder()) && std::filesystem::is_empty(folder());
    }

    test::TempDir dir;
    std::shared_ptr<SimulatedPresenter> sim = std::make_shared<SimulatedPresenter>();
    // In this mode nobody has to step the clock, so waits cost no real time. The cancellation test
    // needs a sleep that stays pending and makes its own clock in manual mode.
    std::shared_ptr<test::ManualClock> clock =
        std::make_shared<test::ManualClock>(test::ManualClock::Mode::autoAdvance);
    test::LogCapture logs;
    Runtime runtime{2};
};

// ---- Automation probes ----

TEST_F(PresenterSetupServiceTest, GoogleSlidesNeedsNoProbe) {
    auto s = service();
    EXPECT_EQ(outcome(s.requestAutomationAccess(PresenterAppType::googleSlides)), nullptr);
    // A null outcome would also follow from a successful probe; the count is what shows that none
    // was sent.
    EXPECT_EQ(sim->scriptCount(), 0u);
}

TEST_F(PresenterSetupServiceTest, ProbeOfAnApplicationThatIsNotInstalledSendsNothing) {
    auto s = service();
    // The simulator starts with nothing installed. Comparing whole errors also checks that each
    // one carries the application that was asked for.
    for (auto app : {PresenterAppType::powerPoint, PresenterAppType::keynote}) {
        const auto error = setupError(outcome(s.requestAutomationAccess(app)));
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, PresenterSetupError::appNotInstalled(app));
    }
    EXPECT_EQ(sim->scriptCount(), 0u);
}

TEST_F(PresenterSetupServiceTest, ProbesCountDocumentsOfTheInstalledApplication) {
    // Keynote is installed under a given bundle identifier, and the script expected below has to
    // address that same identifier.
    sim->installPowerPoint().installKeynote("com.apple.iWork.Keynote");
    auto s = service();
    EXPECT_EQ(outcome(s.requestAutomationAccess(PresenterAppType::powerPoint)), nullptr);
    EXPECT_EQ(outcome(s.requestAutomationAccess(PresenterAppType::keynote)), nullptr);
    const auto scripts = sim->executedScripts();
    ASSERT_EQ(scripts.size(), 2u);
    // The whole source is compared, indentation included. The two applications differ in the word
    // for their documents: presentations for PowerPoint, documents for Keynote.
    EXPECT_EQ(
        scripts[0].source,
        "    tell application id \"com.microsoft.Powerpoint\"\n        return count of presentations\n    end tell");
    EXPECT_EQ(scripts[1].source,
              "    tell application id \"com.apple.iWork.Keynote\"\n        return count of documents\n    end tell");
}

// One row of the table: the error number the simulated script fails with, the setup error it must
// become, and whether a warning is logged.
struct ProbeFailureCase {
    const char* name;
    long long errorNumber;
    SetupKind expected;
    bool warns;
};

// GoogleTest finds this by argument-dependent lookup and prints the name; otherwise a failure
// would show the raw bytes of the struct.
void PrintTo(const ProbeFailureCase& c, std::ostream* os) { *os << c.name; }

// The fixture already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class ProbeFailureTest : public PresenterSetupServiceTest, public testing::WithParamInterface<ProbeFailureCase> {};

TEST_P(ProbeFailureTest, ScriptFailureMapsToItsSetupError) {
    const auto& c = GetParam();
    sim->installPowerPoint().failScript(App::powerPoint, ScriptKind::automationProbe, c.errorNumber);
    auto s = service();
    const auto error = setupError(outcome(s.requestAutomationAccess(PresenterAppType::powerPoint)));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), c.expected);
    // The number appears twice. For -2700 the line ends in "Simulated error -2700,
    // NSAppleScriptErrorNumber = -2700})".
    const std::string warning =
        "PresenterSetupService: Preflight script failed; error=executionFailed(error: "
        "{NSAppleScriptErrorMessage = Simulated error " +
        std::to_string(c.errorNumber) + ", NSAppleScriptErrorNumber = " + std::to_string(c.errorNumber) + "})";
    EXPECT_EQ(logs.countExact(AppLogLevel::warning, LogChannel::presentation(), warning), c.warns ? 1u : 0u)
        << logs.dump();
    // A count of zero would also result from a warning worded differently, so the silent case
    // demands a log with no entries at all.
    if (!c.warns) {
        EXPECT_TRUE(logs.entries().empty()) << logs.dump();
    }
}

// The row's name becomes the last part of the test name, as in
// Table/ProbeFailureTest.ScriptFailureMapsToItsSetupError/AutomationRefused. GoogleTest needs
// these names unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, ProbeFailureTest,
    testing::Values(ProbeFailureCase{"AutomationRefused", -1743, SetupKind::automationPermissionMissing, false},
                    ProbeFailureCase{"OtherError", -2700, SetupKind::scriptExecutionFailed, true}),
    [](const testing::TestParamInfo<ProbeFailureCase>& info) { return std::string(info.param.name); });

TEST_F(PresenterSetupServiceTest, UncompilableProbeIsScriptNotCompilable) {
    // Replaces only the script engine. The simulator still answers for the installed applications,
    // so the probe gets past that check and reaches the script.
    class Refusing final : public ScriptEngine {
    public:
        ScriptExecution execute(const std::string&) override { return ScriptExecution::notCompilable(); }
    };
    sim->installPowerPoint();
    PresenterSetupService s({std::make_shared<Refusing>(), sim, base(), clock});
    const auto error = setupError(outcome(s.requestAutomationAccess(PresenterAppType::powerPoint)));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), SetupKind::scriptNotCompilable);
}

// ---- PDF page count ----

TEST_F(PresenterSetupServiceTest, PageCountOnlyForANonEmptyReadablePdfFile) {
    const auto pdf = dir / "two.pdf";
    test::writeFixturePdf(pdf, 2);
    EXPECT_EQ(PresenterSetupService::preflightPDFPageCount(pdf), 2);

    EXPECT_EQ(PresenterSetupService::preflightPDFPageCount(dir / "missing.pdf"), std::nullopt);
    std::ofstream(dir / "empty.pdf").close();
    EXPECT_EQ(PresenterSetupService::preflightPDFPageCount(dir / "empty.pdf"), std::nullopt);
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the next line reads it.
    std::ofstream(dir / "junk.pdf") << "this is not a PDF";
    EXPECT_EQ(PresenterSetupService::preflightPDFPageCount(dir / "junk.pdf"), std::nullopt);
    std::filesystem::create_directory(dir / "folder.pdf");
    EXPECT_EQ(PresenterSetupService::preflightPDFPageCount(dir / "folder.pdf"), std::nullopt);
    // The target is the valid file that gave 2 above, yet the link yields no count: the path
    // itself has to be a regular file.
    std::filesystem::create_symlink(pdf, dir / "link.pdf");
    EXPECT_EQ(PresenterSetupService::preflightPDFPageCount(dir / "link.pdf"), std::nullopt);
}

// ---- PowerPoint preflight ----

TEST_F(PresenterSetupServiceTest, PreflightSucceedsWithAOnePagePdfAndLeavesTheFolderEmpty) {
    sim->installPowerPoint();
    std::ofstream(base() / "SlidesData") << "";  // not even a folder yet: made fresh
    std::filesystem::remove(base() / "SlidesData");
    auto s = service();
    EXPECT_EQ(outcome(s.preparePowerPointSlideImages()), nullptr);
    const auto scripts = sim->executedScripts();
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0].kind, ScriptKind::preflight);
    EXPECT_EQ(sim->lastExportLocation(App::powerPoint), folder() / "temp.pdf");
    // The export went to temp.pdf in this folder, so an empty folder shows that the service
    // removed it after counting its pages.
    EXPECT_TRUE(folderIsEmpty());
    EXPECT_EQ(clock->sleepCount(), 0u);  // found at the first look
    EXPECT_TRUE(logs.entries().empty()) << logs.dump();
}

TEST_F(PresenterSetupServiceTest, PreflightScriptCarriesTheEscapedPath) {
    sim->installPowerPoint();
    // Quotes and a backslash are the characters that would end or alter an AppleScript string
    // literal.
    const auto odd = dir.path() / "a \"quoted\" \\ folder";
    std::filesystem::create_directories(odd);
    auto s = service(odd);
    EXPECT_EQ(outcome(s.preparePowerPointSlideImages()), nullptr);
    const std::string source = sim->executedScripts().at(0).source;
    const std::string expectedLine = "            save preflightPresentation in (POSIX file \"" + dir.path().string() +
                                     "/a \\\"quoted\\\" \\\\ folder/SlidesData/temp.pdf\") as save as PDF";
    EXPECT_NE(source.find(expectedLine), std::string::npos) << source;
    // Ties the service to the script builder, whose text the next test spells out, and to a page
    // count of 1.
    EXPECT_EQ(source, scripts::powerPointPreflight((odd / "SlidesData" / "temp.pdf").string(), 1));
    // The export is recorded under the plain path, so the escapes do not end up in the file name.
    EXPECT_EQ(sim->lastExportLocation(App::powerPoint), odd / "SlidesData" / "temp.pdf");
}

TEST(PresenterSetupScriptTest, PreflightScriptLineByLine) {
    // The page count stands in both loops, so a new presentation with no slide or with several
    // ends at exactly one. The variable starts as missing value so that the handler can tell
    // whether there is something to close. Closing has its own try, so that a failure there does
    // not replace the first error, which is raised again with its number.
    const std::vector<std::string> lines = {
        "    tell application id \"com.microsoft.Powerpoint\"",
        "        activate",
        "        set preflightPresentation to missing value",
        "        try",
        "            set preflightPresentation to make new presentation",
        "            tell preflightPresentation",
        "                repeat while (count of slides) > 1",
        "                    delete last slide",
        "                end repeat",
        "                repeat while (count of slides) < 1",
        "                    make new slide at end with properties {layout:slide layout blank}",
        "                end repeat",
        "            end tell",
        "            save preflightPresentation in (POSIX file \"/run/x/SlidesData/temp.pdf\") as save as PDF",
        "            close preflightPresentation saving no",
        "        on error errorMessage number errorNumber",
        "            if preflightPresentation is not missing value then",
        "                try",
        "                    close preflightPresentation saving no",
        "                end try",
        "            end if",
        "            error errorMessage number errorNumber",
        "        end try",
        "    end tell",
    };
    std::string expected;
    // The separator is chosen before the line is appended, so the first line gets none and no
    // newline trails the last.
    for (const auto& line : lines) expected += (expected.empty() ? "" : "\n") + line;
    EXPECT_EQ(scripts::powerPointPreflight("/run/x/SlidesData/temp.pdf", 1), expected);
}

TEST_F(PresenterSetupServiceTest, TwoPagePdfTimesOutAfterFifteenSecondsOfLooks) {
    // The simulated export writes two pages where one is wanted. The file exists from the start
    // but never satisfies the wait.
    sim->installPowerPoint().setPreflightOutcome(2);
    auto s = service();
    const auto error = setupError(outcome(s.preparePowerPointSlideImages()));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), SetupKind::invalidPreflightPDF);
    EXPECT_TRUE(
        logs.hasExact(AppLogLevel::error, LogChannel::presentation(),
                      "PresenterSetupService: Timed out waiting for PowerPoint preflight PDF with 1 pages; actual=2"))
        << logs.dump();
    const auto sleeps = clock->requestedSleeps();
    EXPECT_EQ(sleeps.size(), 75u);  // 15 s in steps of 0.2 s
    // The number of sleeps alone would not prove 15 s; each must also last 200 ms, as 75 × 0.2 =
    // 15.
    EXPECT_TRUE(std::all_of(sleeps.begin(), sleeps.end(), [](auto d) { return d == std::chrono::nanoseconds(200ms); }));
    EXPECT_TRUE(folderIsEmpty());
}

TEST_F(PresenterSetupServiceTest, NoPdfAtAllReportsNil) {
    // With 0 the simulator writes no file, and the log says nil instead of a number.
    sim->installPowerPoint().setPreflightOutcome(0);
    auto s = service();
    EXPECT_EQ(setupError(outcome(s.preparePowerPointSlideImages()))->kind(), SetupKind::invalidPreflightPDF);
    EXPECT_TRUE(logs.hasExact(
        AppLogLevel::error, LogChannel::presentation(),
        "PresenterSetupService: Timed out waiting for PowerPoint preflight PDF with 1 pages; actual=nil"));
}

TEST_F(PresenterSetupServiceTest, PdfWrittenDespiteAnExecutionErrorCountsAsSuccess) {
    // One page is written and the script still reports an error. The PDF decides: the warning
    // about the script stays in the log, followed by the information line, and the call succeeds.
    sim->installPowerPoint().setPreflightOutcome(1, -2700);
    auto s = service();
    EXPECT_EQ(outcome(s.preparePowerPointSlideImages()), nullptr);
    EXPECT_TRUE(logs.hasExact(AppLogLevel::information, LogChannel::presentation(), kDespiteLine)) << logs.dump();
    // Matched by prefix because the rest of the line is the text of the error.
    EXPECT_EQ(logs.withPrefix(AppLogLevel::warning, LogChannel::presentation(),
                              "PresenterSetupService: Preflight script failed; error=executionFailed(")
                  .size(),
              1u);
    EXPECT_TRUE(folderIsEmpty());
}

TEST_F(PresenterSetupServiceTest, PdfThatAppearsLaterIsWaitedFor) {
    sim->installPowerPoint().setPreflightOutcome(0);
    // The file appears during the tenth sleep, after 10 × 0.2 = 2 s of clock time. The look that
    // follows finds it, so the count stays at 10.
    clock->setSleepHook([this](std::chrono::nanoseconds) {
        if (clock->sleepCount() == 10) test::writeFixturePdf(folder() / "temp.pdf", 1);
    });
    auto s = service();
    EXPECT_EQ(outcome(s.preparePowerPointSlideImages()), nullptr);
    EXPECT_EQ(clock->sleepCount(), 10u);
    EXPECT_TRUE(folderIsEmpty());
}

TEST_F(PresenterSetupServiceTest, ExecutionErrorWithoutPdfFailsWithTheWaitsError) {
    // An execution error does not end the preflight by itself; the service still waits for the
    // PDF. When none comes, the caller gets the error of the wait and not that of the script.
    sim->installPowerPoint().setPreflightOutcome(0, -2700);
    auto s = service();
    EXPECT_EQ(setupError(outcome(s.preparePowerPointSlideImages()))->kind(), SetupKind::invalidPreflightPDF);
    EXPECT_FALSE(logs.contains(kDespiteLine));
}

TEST_F(PresenterSetupServiceTest, OtherScriptErrorsFailAtOnceWithoutWaiting) {
    sim->installPowerPoint().denyAutomation(App::powerPoint);
    // One file is planted beside the export folder and one inside it, to show how far the clearing
    // reaches.
    std::ofstream(base() / "leftover.txt") << "x";
    std::filesystem::create_directories(folder());
    std::ofstream(folder() / "old.jpeg") << "old";
    auto s = service();
    EXPECT_EQ(setupError(outcome(s.preparePowerPointSlideImages()))->kind(), SetupKind::automationPermissionMissing);
    EXPECT_EQ(clock->sleepCount(), 0u);
    EXPECT_TRUE(folderIsEmpty());
    EXPECT_TRUE(std::filesystem::exists(base() / "leftover.txt"));  // only the export folder is touched
}

TEST_F(PresenterSetupServiceTest, CancelledWaitEndsWithTheCancellationErrorAndAnEmptyFolder) {
    sim->installPowerPoint().setPreflightOutcome(2);
    auto manual = std::make_shared<test::ManualClock>(test::ManualClock::Mode::manual);
    PresenterSetupService s({sim, sim, base(), manual});
    // The error's code, taken on the runtime's thread: the exception object itself
    // is freed there, under reference counts the thread sanitizer cannot see.
    // No value when the error is not a system error; a zero code when none came.
    std::promise<std::optional<std::error_code>> result;
    auto body = [&]() -> asio::awaitable<void> {
        try {
            co_await s.preparePowerPointSlideImages();
            result.set_value(std::error_code{});
        } catch (const std::system_error& e) {
            result.set_value(e.code());
        } catch (...) {
            result.set_value(std::nullopt);
        }
    };
    Task task = Task::spawn(runtime.executor(), body);
    // A pending sleep means that the script has run and the first look has rejected the PDF. Only
    // then does the cancellation hit the wait itself and not something before it.
    ASSERT_TRUE(test::waitUntil([&] { return manual->pendingSleeps() == 1; }));
    EXPECT_FALSE(folderIsEmpty());  // the PDF is there, with the wrong page count
    task.cancel();
    auto future = result.get_future();
    // The bounded wait turns a cancellation that never arrives into a failure instead of a hang.
    ASSERT_EQ(future.wait_for(test::kWaitTimeout), std::future_status::ready);
    const auto code = future.get();
    ASSERT_TRUE(code.has_value()) << "not the cancellation error";
    EXPECT_EQ(*code, asio::error::operation_aborted);
    EXPECT_TRUE(folderIsEmpty());
    EXPECT_FALSE(logs.contains("Timed out"));
}

TEST_F(PresenterSetupServiceTest, FolderThatCannotBePreparedFailsWithItsOwnError) {
    sim->installPowerPoint();
    // A regular file stands where the directory should be, so no folder can be created below it.
    // The file system error reaches the caller unchanged, and it comes before any script is sent.
    std::ofstream(dir / "file") << "x";
    auto s = service(dir / "file");
    const auto error = outcome(s.preparePowerPointSlideImages());
    // Stops the test here if nothing was thrown, since the next line rethrows the pointer.
    ASSERT_NE(error, nullptr);
    EXPECT_THROW(std::rethrow_exception(error), std::filesystem::filesystem_error);
    EXPECT_EQ(sim->scriptCount(), 0u);
}

}  // namespace
}  // namespace vt
