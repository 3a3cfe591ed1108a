#pragma once

#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "core/async/serial_queue.h"
#include "core/types.h"
#include "presentation/clients/script_engine.h"

namespace vt {

// The one failure of running a script for a presenter application.
class AppleScriptError : public std::exception {
public:
    enum class Kind : std::uint8_t { applicationNotInstalled, executionFailed, permissionMissing, scriptNotCompilable };

    // The error number the script host gives when the user has not allowed us to
    // control the target application.
    static constexpr long long kPermissionDeniedErrorNumber = -1743;

    static AppleScriptError applicationNotInstalled(PresenterAppType appType);
    static AppleScriptError executionFailed(std::shared_ptr<const ScriptErrorDictionary> error);
    static AppleScriptError permissionMissing();
    static AppleScriptError scriptNotCompilable();

    Kind kind() const { return kind_; }
    PresenterAppType appType() const { return appType_; }  // applicationNotInstalled only
    // The whole dictionary of the failed script (executionFailed only; empty otherwise).
    const ScriptErrorDictionary& errorDictionary() const;
    const std::shared_ptr<const ScriptErrorDictionary>& sharedErrorDictionary() const { return error_; }

    const char* what() const noexcept override { return description_.c_str(); }

private:
    AppleScriptError(Kind kind, PresenterAppType appType, std::shared_ptr<const ScriptErrorDictionary> error);

    Kind kind_;
    PresenterAppType appType_;
    std::shared_ptr<const ScriptErrorDictionary> error_;
    std::string description_;
};

// Compiles and runs `source` on `engine` and classifies its failure. Blocking;
// call it on the script queue only. No value when the script returned nothing.
// Logs nothing: callers decide what to report.
std::optional<ScriptValue> runAppleScript(ScriptEngine& engine, const std::string& source);

// The process-wide queue on which every presenter script runs, one at a time in
// submission order. Made on first use and kept for the life of the process.
inline constexpr const char* kAppleScriptQueueLabel = "app.vantorelle.applescript";
SerialQueue& appleScriptQueue();

// Runs `work` on the script queue and resumes the awaiting coroutine on its own
// executor, exactly once, with the work's value or the exception it threw. The
// caller's executor is free while the work runs.
template <class F>
asio::awaitable<std::invoke_result_t<F>> perform(F work) {
    return appleScriptQueue().perform(std::move(work), asio::use_awaitable);
}

}  // namespace vt
