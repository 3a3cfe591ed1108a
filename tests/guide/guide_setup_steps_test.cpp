/*
 * Runs the two setup steps, automation and slide image preflight, against the fake service and
 * checks what the model does with each outcome. Most of it is a table: stepCases() lists a step,
 * how it ends and the state expected afterwards, and one parameterised test holds the step inside
 * the service, applies the ending and compares. The service call runs on the runtime's thread
 * while the model is driven from the test's thread. A test that holds a call therefore waits until
 * the service has it before acting on it, and outcomes are applied when the main context is run.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "app/localizer.h"
#include "guide_model_fixture.h"

namespace vt::test {
namespace {

using Status = GuideSetupStatus;
using Kind = PresenterSetupError::Kind;

// Picks which of the model's run, status and message methods the table test uses.
enum class Step { automation, preflight };

// How the step ends.
enum class Ending {
    success,
    failure,       // the service throws `error`
    cancellation,  // the service reports the task system's cancellation
    superseded,    // a page action while it runs (Back on the automation page, Skip on the slide-image page)
    appChanged,    // another application chosen while it runs
    windowGone,    // the window closes while it runs
};

// One row of the table: the fields up to `error` say what to do, the later ones what must hold
// once the main thread has handled the outcome. `name` is a bare pointer, so its text has to
// outlive every copy GoogleTest makes of the row.
struct StepCase {
    const char* name;
    Step step;
    PresenterAppType app;
    Ending ending;
    std::exception_ptr error;  // failure only
    Status status;
    // A localisation key, turned into text when compared; empty when the model must hold no
    // message.
    std::optional<std::string> messageKey;
    GuidePage page;
    std::optional<std::string> log;  // the whole error line, or none
    // 1 when the outcome is applied, whether success or failure, and 0 when it is dropped.
    int activations;
    bool prepared;  // "PowerPointSlideImagesPrepared" afterwards
};

// GoogleTest finds this overload through the type's namespace. Without it, a failing case would be
// printed as the raw bytes of the struct.
void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

std::exception_ptr setupError(PresenterSetupError error) { return std::make_exception_ptr(error); }

// The thrown copy and the expected log line both come from this one object. The text of what()
// depends on the standard library, so it is read from here instead of being spelled out.
const std::filesystem::filesystem_error& folderError() {
    static const std::filesystem::filesystem_error error(
        "cannot create the export folder", std::filesystem::path("/run/user/1000/vantorelle-desktop/SlidesData"),
        std::make_error_code(std::errc::permission_denied));
    return error;
}

// `app` is the number of the enum value as it stands in the log; the PowerPoint rows pass 0.
std::string automationLine(int app, const std::string& error) {
    return "GuideViewModel: Automation setup failed for app=" + std::to_string(app) + ", error=" + error;
}
// The number is fixed because every preflight row in the table is for PowerPoint.
std::string preflightLine(const std::string& error) {
    return "GuideViewModel: Slide image preflight failed for app=0, error=" + error;
}

constexpr auto PP = PresenterAppType::powerPoint;
constexpr auto KN = PresenterAppType::keynote;
const char* const kPPFailed = "guide_automation_powerpoint_failed";
const char* const kKNFailed = "guide_automation_keynote_failed";
const char* const kSlidesFailed = "guide_slide_images_powerpoint_failed";

// Builds 31 rows: 13 written out for the different endings and 18 generated from the service's
// errors. In the written ones, a cancelled step and a closed window leave the status at running,
// because the outcome is dropped and nothing else resets it. Back and a change of application set
// it to idle, and Skip sets it to skipped.
std::vector<StepCase> stepCases() {
    std::vector<StepCase> cases = {
        {"AutomationPowerPointSucceeds", Step::automation, PP, Ending::success, nullptr, Status::succeeded,
         std::nullopt, GuidePage::slideImages, std::nullopt, 1, false},
        {"AutomationKeynoteSucceeds", Step::automation, KN, Ending::success, nullptr, Status::succeeded, std::nullopt,
         GuidePage::onboarding, std::nullopt, 1, false},
        {"AutomationFileSystemError", Step::automation, PP, Ending::failure, std::make_exception_ptr(folderError()),
         Status::failed, kPPFailed, GuidePage::automation, automationLine(0, folderError().what()), 1, false},
        {"AutomationCancelled", Step::automation, KN, Ending::cancellation, nullptr, Status::running, std::nullopt,
         GuidePage::automation, std::nullopt, 0, false},
        {"AutomationSupersededByBack", Step::automation, PP, Ending::superseded, nullptr, Status::idle, std::nullopt,
         GuidePage::presenterSelection, std::nullopt, 0, false},
        {"AutomationAppChanged", Step::automation, KN, Ending::appChanged, nullptr, Status::idle, std::nullopt,
         GuidePage::automation, std::nullopt, 0, false},
        {"AutomationWindowGone", Step::automation, PP, Ending::windowGone, nullptr, Status::running, std::nullopt,
         GuidePage::automation, std::nullopt, 0, false},
        {"PreflightSucceeds", Step::preflight, PP, Ending::success, nullptr, Status::succeeded, std::nullopt,
         GuidePage::slideImages, std::nullopt, 1, true},
        {"PreflightFileSystemError", Step::preflight, PP, Ending::failure, std::make_exception_ptr(folderError()),
         Status::failed, kSlidesFailed, GuidePage::slideImages, preflightLine(folderError().what()), 1, false},
        {"PreflightCancelled", Step::preflight, PP, Ending::cancellation, nullptr, Status::running, std::nullopt,
         GuidePage::slideImages, std::nullopt, 0, false},
        {"PreflightSupersededBySkip", Step::preflight, PP, Ending::superseded, nullptr, Status::skipped, std::nullopt,
         GuidePage::onboarding, std::nullopt, 0, false},
        {"PreflightAppChanged", Step::preflight, PP, Ending::appChanged, nullptr, Status::idle, std::nullopt,
         GuidePage::slideImages, std::nullopt, 0, false},
        {"PreflightWindowGone", Step::preflight, PP, Ending::windowGone, nullptr, Status::running, std::nullopt,
         GuidePage::slideImages, std::nullopt, 0, false},
    };
    // Every error the service can report, for each application and step.
    const std::pair<const char*, PresenterSetupError> errors[] = {
        {"AppNotInstalled", PresenterSetupError::appNotInstalled(PP)},
        {"UnsupportedApp", PresenterSetupError::unsupportedApp()},
        {"InvalidPreflightPDF", PresenterSetupError::invalidPreflightPDF()},
        {"AutomationPermissionMissing", PresenterSetupError::automationPermissionMissing()},
        {"ScriptNotCompilable", PresenterSetupError::scriptNotCompilable()},
        {"ScriptExecutionFailed", PresenterSetupError::scriptExecutionFailed()},
    };
    static std::vector<std::string> names;  // the cases keep pointers to their names
    // The rows hold c_str() pointers into these strings, and a growing vector would move the
    // strings and leave the pointers dangling. Room for 6 errors × 3 names = 18 is taken up front,
    // which is enough for one call of this function.
    names.reserve(std::size(errors) * 3);
    for (const auto& [name, error] : errors) {
        for (auto app : {PP, KN}) {
            // For example "AutomationKeynoteAppNotInstalled". The name becomes part of the test's
            // name, so it must be unique and made of letters, digits or underscores.
            names.push_back(std::string("Automation") + (app == PP ? "PowerPoint" : "Keynote") + name);
            cases.push_back({names.back().c_str(), Step::automation, app, Ending::failure, setupError(error),
                             Status::failed, app == PP ? kPPFailed : kKNFailed, GuidePage::automation,
                             automationLine(static_cast<int>(app), error.what()), 1, false});
        }
        // One row per error instead of two, since the preflight rows cover PowerPoint alone.
        names.push_back(std::string("Preflight") + name);
        cases.push_back({names.back().c_str(), Step::preflight, PP, Ending::failure, setupError(error), Status::failed,
                         kSlidesFailed, GuidePage::slideImages, preflightLine(error.what()), 1, false});
    }
    return cases;
}

class GuideStepTest : public GuideModelTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(GuideStepTest, OutcomeIsAppliedOnlyWhileTheStepIsCurrent) {
    const auto& c = GetParam();
    auto& m = make();
    toAutomationPage(c.app);
    // Jumping to the page directly leaves the automation step out, so the preflight is the
    // service's first call and index 0 fits both steps below.
    if (c.step == Step::preflight) m.setCurrentPage(GuidePage::slideImages);
    // Set before the step starts; otherwise the service could finish before the ending has been
    // applied.
    service->setHold(true);
    const auto run = [&] { c.step == Step::automation ? m.runAutomationSetup() : m.runSlideImagePreflight(); };
    run();
    const auto status = [&] { return c.step == Step::automation ? m.automationStatus() : m.slideImageStatus(); };
    ASSERT_EQ(status(), Status::running);
    // The call has to have reached the service before it can be released by index. It also means
    // that the endings below hit a step that is really under way, not one still queued.
    ASSERT_TRUE(waitUntil([&] { return service->heldCount() == 1; }));

    switch (c.ending) {
        case Ending::success: service->release(0); break;
        case Ending::failure: service->release(0, c.error); break;
        case Ending::cancellation: service->release(0, FakeGuideSetupService::cancellation()); break;
        case Ending::superseded:
            // The page action comes first and the service then reports success. That late success
            // must change nothing: a skipped preflight stays skipped and the prepared flag stays
            // unset.
            c.step == Step::automation ? m.backToPresenterSelection() : m.skipSlideImages();
            service->release(0);
            break;
        case Ending::appChanged:
            // Takes whichever of the two applications is not the current one. Choosing does not
            // leave the page, so the expected page is the one the step ran on.
            m.selectPresenterApp(c.app == KN ? PP : KN);
            service->release(0);
            break;
        case Ending::windowGone:
            // The disappearance logs a line at information level, which the error filter further
            // down does not count.
            m.guideDidDisappear();
            service->release(0);
            break;
    }
    // The step always reports back to the main thread; the model decides there.
    runMainAfterPosts(1);

    EXPECT_EQ(status(), c.status);
    const auto& message = c.step == Step::automation ? m.automationErrorMessage() : m.slideImageErrorMessage();
    // The model holds the translated text, so the key is translated before the comparison.
    EXPECT_EQ(message, c.messageKey ? std::optional(localized(*c.messageKey)) : std::nullopt);
    EXPECT_EQ(m.currentPage(), c.page);
    const auto errors = logs.withPrefix(AppLogLevel::error, LogChannel::permission(), "GuideViewModel: ");
    if (c.log) {
        ASSERT_EQ(errors.size(), 1u) << logs.dump();
        EXPECT_EQ(errors[0].text, *c.log);
    } else {
        EXPECT_TRUE(errors.empty()) << logs.dump();
    }
    EXPECT_EQ(window->activations, c.activations);
    EXPECT_EQ(defaults.boolForKey("PowerPointSlideImagesPrepared"), c.prepared);
    // Read again through a new object from the file, which shows that the flag reached the disk
    // and not just the copy in memory.
    EXPECT_EQ(UserDefaults(defaults.file()).boolForKey("PowerPointSlideImagesPrepared"), c.prepared);
}

INSTANTIATE_TEST_SUITE_P(Table, GuideStepTest, ::testing::ValuesIn(stepCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GuideModelTest, ADoublePressStartsOneStep) {
    auto& m = make();
    toAutomationPage(PP);
    service->setHold(true);
    m.runAutomationSetup();
    // Ignored because the first press has already set the status to running.
    m.runAutomationSetup();
    ASSERT_TRUE(waitUntil([&] { return service->heldCount() == 1; }));
    service->release(0);
    runMainAfterPosts(1);
    ASSERT_EQ(m.currentPage(), GuidePage::slideImages);

    m.runSlideImagePreflight();
    m.runSlideImagePreflight();
    // Held calls are counted over the whole test, released ones included, so the preflight is the
    // second call and has index 1.
    ASSERT_TRUE(waitUntil([&] { return service->heldCount() == 2; }));
    service->release(1);
    // The number of posts also runs on from the automation step, hence 2 and not 1.
    runMainAfterPosts(2);

    // Four presses made two calls, one for each step.
    EXPECT_EQ(service->calls().size(), 2u);
    EXPECT_EQ(m.automationStatus(), Status::succeeded);
    EXPECT_EQ(m.slideImageStatus(), Status::succeeded);
    EXPECT_EQ(window->activations, 2);
}

TEST_F(GuideModelTest, AFailedStepCanRunAgainAndSucceed) {
    auto& m = make();
    toAutomationPage(KN);
    // The outcome is set before the step starts, because an unheld call may finish on the other
    // thread at any moment afterwards.
    service->failNext(setupError(PresenterSetupError::automationPermissionMissing()));
    m.runAutomationSetup();
    runMainAfterPosts(1);
    ASSERT_EQ(m.automationStatus(), Status::failed);

    service->succeedNext();
    m.runAutomationSetup();
    EXPECT_FALSE(m.automationErrorMessage());  // cleared as the retry starts
    // Counts both attempts. Waiting for 1 would be satisfied by the first attempt's post and could
    // run the main context too early.
    runMainAfterPosts(2);
    EXPECT_EQ(m.automationStatus(), Status::succeeded);
    EXPECT_EQ(m.currentPage(), GuidePage::onboarding);
    // One activation for the failure and one for the success.
    EXPECT_EQ(window->activations, 2);
}

TEST_F(GuideModelTest, AStepOutcomeAfterTheModelIsGoneIsDropped) {
    auto& m = make();
    toAutomationPage(PP);
    service->setHold(true);
    m.runAutomationSetup();
    ASSERT_TRUE(waitUntil([&] { return service->heldCount() == 1; }));
    // The fixture's reference goes while the service is still inside the call, so the outcome has
    // no model to come back to.
    model.reset();
    service->release(0);
    // Waits for the service instead of for a post, so the test does not depend on whether a step
    // still posts once its model has gone.
    ASSERT_TRUE(waitUntil([&] { return service->finished() == 1; }));
    runMain();
    EXPECT_EQ(window->activations, 0);
    EXPECT_TRUE(logs.withPrefix(AppLogLevel::error, LogChannel::permission(), "GuideViewModel: ").empty());
}

}  // namespace
}  // namespace vt::test
