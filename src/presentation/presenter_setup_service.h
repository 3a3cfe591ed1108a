#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/types.h"
#include "presentation/async_clock.h"
#include "presentation/clients/script_engine.h"

namespace vt {

// What a presenter setup step failed with; the setup guide shows it.
class PresenterSetupError : public std::exception {
public:
    enum class Kind : std::uint8_t {
        appNotInstalled,
        unsupportedApp,  // raised by the guide itself, never by the service
        invalidPreflightPDF,
        automationPermissionMissing,
        scriptNotCompilable,
        scriptExecutionFailed,
    };

    static PresenterSetupError appNotInstalled(PresenterAppType appType) {
        return PresenterSetupError(Kind::appNotInstalled, appType);
    }
    static PresenterSetupError unsupportedApp() { return PresenterSetupError(Kind::unsupportedApp); }
    static PresenterSetupError invalidPreflightPDF() { return PresenterSetupError(Kind::invalidPreflightPDF); }
    static PresenterSetupError automationPermissionMissing() {
        return PresenterSetupError(Kind::automationPermissionMissing);
    }
    static PresenterSetupError scriptNotCompilable() { return PresenterSetupError(Kind::scriptNotCompilable); }
    static PresenterSetupError scriptExecutionFailed() { return PresenterSetupError(Kind::scriptExecutionFailed); }

    Kind kind() const { return kind_; }
    PresenterAppType appType() const { return appType_; }  // appNotInstalled only
    const char* what() const noexcept override;

    friend bool operator==(const PresenterSetupError& a, const PresenterSetupError& b) {
        return a.kind_ == b.kind_ && (a.kind_ != Kind::appNotInstalled || a.appType_ == b.appType_);
    }

private:
    explicit PresenterSetupError(Kind kind, PresenterAppType appType = PresenterAppType::powerPoint)
        : kind_(kind), appType_(appType) {}
    Kind kind_;
    PresenterAppType appType_;
};

// The setup guide's two presenter steps, as the guide holds them.
class PresenterSetupServicing {
public:
    virtual ~PresenterSetupServicing() = default;
    // Sends a harmless probe so the system asks for the Automation permission;
    // throws PresenterSetupError.
    virtual asio::awaitable<void> requestAutomationAccess(PresenterAppType appType) = 0;
    // Has PowerPoint save a one-page blank presentation as PDF into the export
    // folder and waits for it. Throws PresenterSetupError, the export folder's
    // std::filesystem::filesystem_error unchanged, or, when the calling task is
    // cancelled during the wait, std::system_error with asio::error::operation_aborted.
    virtual asio::awaitable<void> preparePowerPointSlideImages() = 0;
};

// Runs the setup guide's presenter steps. Scripts go to the script queue; the
// file checks and waits run on the caller's executor (the main thread), which
// never blocks on a script. Keeps no state of its own.
class PresenterSetupService final : public PresenterSetupServicing {
public:
    // The preflight presentation has one slide, so its PDF has one page.
    static constexpr int kPreflightSlideCount = 1;
    static constexpr int kExpectedPreflightPageCount = 1;
    // How long PowerPoint gets to write the PDF, and how often we look for it.
    static constexpr std::chrono::seconds kPreflightTimeout{15};
    static constexpr std::chrono::milliseconds kPreflightPollInterval{200};
    static constexpr const char* kPreflightPdfName = "temp.pdf";

    struct Dependencies {
        std::shared_ptr<ScriptEngine> engine;
        std::shared_ptr<const ApplicationWorkspace> workspace;
        // The folder that holds "SlidesData"; none: the private temporary folder.
        std::optional<std::filesystem::path> temporaryDirectory;
        std::shared_ptr<AsyncClock> clock = AsyncClock::system();
    };

    explicit PresenterSetupService(Dependencies dependencies);

    asio::awaitable<void> requestAutomationAccess(PresenterAppType appType) override;
    asio::awaitable<void> preparePowerPointSlideImages() override;

    // The steps, public for their tests.
    // Runs `source` (blocking; on the script queue) and maps its failure.
    void runPreflightScript(const std::string& source) const;
    // The page count of a readable, non-empty PDF file at `file`; none otherwise.
    static std::optional<int> preflightPDFPageCount(const std::filesystem::path& file);
    // Waits until the PDF at `file` has exactly `expectedPageCount` pages.
    asio::awaitable<void> waitForPreflightPDF(std::filesystem::path file, int expectedPageCount,
                                              std::chrono::nanoseconds pollInterval, std::chrono::nanoseconds timeout);

private:
    std::filesystem::path prepareExportFolder() const;
    Dependencies deps_;
};

}  // namespace vt
