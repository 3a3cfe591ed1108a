#include "presentation/presenter_setup_service.h"

#include "presentation/export/pdf_page_renderer.h"

#include <unistd.h>

#include <asio/error.hpp>
#include <mutex>
#include <string>
#include <system_error>

#include "core/async/task.h"
#include "core/log.h"
#include "core/posix_file.h"
#include "presentation/clients/apple_script.h"
#include "presentation/clients/keynote_client.h"
#include "presentation/clients/power_point_client.h"
#include "presentation/clients/presenter_scripts.h"
#include "presentation/export/slides_data_directory.h"

namespace vt {
namespace {

[[noreturn]] void throwCancelled() {
    throw std::system_error(asio::error::make_error_code(asio::error::operation_aborted));
}

// Empties the export folder however the preflight ends: success, failure, a
// cancelled wait, or a coroutine frame destroyed while suspended. A failure to
// empty it is of no interest to the guide.
class FolderEmptier {
public:
    explicit FolderEmptier(std::filesystem::path folder) : folder_(std::move(folder)) {}
    ~FolderEmptier() {
        std::error_code ignored;
        removeDirectoryContents(folder_, ignored);
    }
    FolderEmptier(const FolderEmptier&) = delete;
    FolderEmptier& operator=(const FolderEmptier&) = delete;

private:
    std::filesystem::path folder_;
};

}  // namespace

const char* PresenterSetupError::what() const noexcept {
    switch (kind_) {
        case Kind::appNotInstalled:
            return appType_ == PresenterAppType::keynote ? "appNotInstalled(keynote)" : "appNotInstalled(powerPoint)";
        case Kind::unsupportedApp: return "unsupportedApp";
        case Kind::invalidPreflightPDF: return "invalidPreflightPDF";
        case Kind::automationPermissionMissing: return "automationPermissionMissing";
        case Kind::scriptNotCompilable: return "scriptNotCompilable";
        case Kind::scriptExecutionFailed: return "scriptExecutionFailed";
    }
    return "scriptExecutionFailed";
}

PresenterSetupService::PresenterSetupService(Dependencies dependencies) : deps_(std::move(dependencies)) {
    if (!deps_.clock) deps_.clock = AsyncClock::system();
}

std::filesystem::path PresenterSetupService::prepareExportFolder() const {
    return deps_.temporaryDirectory ? prepareSlidesDataDirectory(*deps_.temporaryDirectory)
                                    : prepareSlidesDataDirectory();
}

void PresenterSetupService::runPreflightScript(const std::string& source) const {
    const auto warn = [](const std::string& error) {
        LogChannel::presentation().log(AppLogLevel::warning,
                                       "PresenterSetupService: Preflight script failed; error=" + error);
    };
    try {
        runAppleScript(*deps_.engine, source);
    } catch (const AppleScriptError& e) {
        switch (e.kind()) {
            case AppleScriptError::Kind::applicationNotInstalled:
                throw PresenterSetupError::appNotInstalled(e.appType());
            case AppleScriptError::Kind::permissionMissing: throw PresenterSetupError::automationPermissionMissing();
            case AppleScriptError::Kind::scriptNotCompilable: throw PresenterSetupError::scriptNotCompilable();
            case AppleScriptError::Kind::executionFailed: break;
        }
        warn(e.what());
        throw PresenterSetupError::scriptExecutionFailed();
    } catch (const std::exception& e) {
        warn(e.what());
        throw PresenterSetupError::scriptExecutionFailed();
    }
}

asio::awaitable<void> PresenterSetupService::requestAutomationAccess(PresenterAppType appType) {
    std::string probe;
    switch (appType) {
        case PresenterAppType::googleSlides: co_return;  // keys only: nothing to ask
        case PresenterAppType::powerPoint: {
            if (!deps_.workspace->urlForApplication(PowerPointClient::kBundleIdentifier)) {
                throw PresenterSetupError::appNotInstalled(PresenterAppType::powerPoint);
            }
            static const std::string powerPointProbe = scripts::powerPointAutomationProbe();
            probe = powerPointProbe;
            break;
        }
        case PresenterAppType::keynote: {
            for (const char* bundleIdentifier : KeynoteClient::kBundleIdentifiers) {
                if (deps_.workspace->urlForApplication(bundleIdentifier)) {
                    probe = scripts::keynoteAutomationProbe(scripts::keynoteApplicationSpecifier(bundleIdentifier));
                    break;
                }
            }
            if (probe.empty()) throw PresenterSetupError::appNotInstalled(PresenterAppType::keynote);
            break;
        }
    }
    auto run = [this, probe] { runPreflightScript(probe); };
    co_await perform(std::move(run));
}

std::optional<int> PresenterSetupService::preflightPDFPageCount(const std::filesystem::path& file) {
    // A link is not the PDF we asked for, and a half-written file may still be empty.
    std::error_code error;
    const auto pdf = openRegularFile(file, error);
    if (error || pdf.size == 0) return std::nullopt;
    if (auto renderer = PDFPageRenderer::open(pdf.fd.get()); renderer && renderer->pageCount() > 0)
        return renderer->pageCount();
    return std::nullopt;
}

asio::awaitable<void> PresenterSetupService::waitForPreflightPDF(std::filesystem::path file, int expectedPageCount,
                                                                 std::chrono::nanoseconds pollInterval,
                                                                 std::chrono::nanoseconds timeout) {
    const auto deadline = deps_.clock->now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(timeout);
    while (deps_.clock->now() < deadline) {
        if (co_await isCancelled()) throwCancelled();
        if (preflightPDFPageCount(file) == expectedPageCount) co_return;
        if (!(co_await deps_.clock->sleep(pollInterval))) throwCancelled();
    }
    const auto actual = preflightPDFPageCount(file);
    LogChannel::presentation().log(AppLogLevel::error,
                                   "PresenterSetupService: Timed out waiting for PowerPoint preflight PDF with " +
                                       std::to_string(expectedPageCount) +
                                       " pages; actual=" + (actual ? std::to_string(*actual) : "nil"));
    throw PresenterSetupError::invalidPreflightPDF();
}

asio::awaitable<void> PresenterSetupService::preparePowerPointSlideImages() {
    const std::filesystem::path folder = prepareExportFolder();  // its error goes to the guide unchanged
    const FolderEmptier emptyAtExit(folder);
    const std::filesystem::path pdf = folder / kPreflightPdfName;
    const std::string script = scripts::powerPointPreflight(pdf.string(), kPreflightSlideCount);

    std::exception_ptr failure;
    bool wait = true;
    try {
        auto run = [this, script] { runPreflightScript(script); };
        co_await perform(std::move(run));
    } catch (const PresenterSetupError& e) {
        failure = std::current_exception();
        // PowerPoint sometimes reports an error after it has written the PDF.
        wait = e.kind() == PresenterSetupError::Kind::scriptExecutionFailed;
    } catch (...) {
        failure = std::current_exception();
        wait = false;
    }

    if (wait) {
        const bool afterScriptError = failure != nullptr;
        std::exception_ptr waitFailure;
        try {
            co_await waitForPreflightPDF(pdf, kExpectedPreflightPageCount, kPreflightPollInterval, kPreflightTimeout);
        } catch (...) {
            waitFailure = std::current_exception();
        }
        if (!waitFailure && afterScriptError) {
            LogChannel::presentation().log(
                AppLogLevel::information,
                "PresenterSetupService: PowerPoint preflight PDF was exported despite a script execution error");
        }
        failure = waitFailure;  // the wait's outcome replaces the script's error
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace vt
