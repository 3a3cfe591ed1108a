#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/types.h"
#include "presentation/clients/script_value.h"

namespace vt {

// The error dictionary a failed script comes back with, keyed as the script
// host keys it ("NSAppleScriptErrorNumber", "NSAppleScriptErrorMessage", ...).
using ScriptErrorDictionary = PresenterFetchState::ErrorDictionary;

inline constexpr const char* kScriptErrorNumberKey = "NSAppleScriptErrorNumber";
inline constexpr const char* kScriptErrorMessageKey = "NSAppleScriptErrorMessage";

// What one compile-and-run of a script text gave.
struct ScriptExecution {
    enum class Status : std::uint8_t { notCompilable, finished, failed };

    Status status = Status::finished;
    std::optional<ScriptValue> result;  // finished only; absent when the script returned nothing
    ScriptErrorDictionary error;        // failed only

    static ScriptExecution notCompilable() { return {Status::notCompilable, std::nullopt, {}}; }
    static ScriptExecution finished(std::optional<ScriptValue> r) { return {Status::finished, std::move(r), {}}; }
    static ScriptExecution failed(ScriptErrorDictionary e) { return {Status::failed, std::nullopt, std::move(e)}; }
};

// The host that compiles and runs script texts for the presenter applications.
// Blocking; called only on the script queue.
class ScriptEngine {
public:
    virtual ~ScriptEngine() = default;
    virtual ScriptExecution execute(const std::string& source) = 0;
};

// What the presenter clients ask of the desktop besides scripts.
class ApplicationWorkspace {
public:
    virtual ~ApplicationWorkspace() = default;
    // Where the application with that bundle identifier is installed; none when it is not.
    virtual std::optional<std::filesystem::path> urlForApplication(const std::string& bundleIdentifier) const = 0;
    // The number of attached screens.
    virtual int attachedScreenCount() const = 0;
};

}  // namespace vt
