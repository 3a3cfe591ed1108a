#include "presentation/clients/apple_script.h"

#include <cmath>
#include <cstdlib>

namespace vt {
namespace {

const ScriptErrorDictionary& emptyDictionary() {
    static const ScriptErrorDictionary empty;
    return empty;
}

std::string describe(AppleScriptError::Kind kind, PresenterAppType appType, const ScriptErrorDictionary* error) {
    switch (kind) {
        case AppleScriptError::Kind::applicationNotInstalled:
            return std::string("applicationNotInstalled(appType: ") + caseName(appType) + ")";
        case AppleScriptError::Kind::executionFailed: {
            std::string s = "executionFailed(error: {";
            bool first = true;
            if (error) {
                for (const auto& [k, v] : *error) {
                    s += (first ? "" : ", ") + k + " = " + v;
                    first = false;
                }
            }
            return s + "})";
        }
        case AppleScriptError::Kind::permissionMissing: return "permissionMissing";
        case AppleScriptError::Kind::scriptNotCompilable: return "scriptNotCompilable";
    }
    return "scriptNotCompilable";
}

// The integer value of the dictionary's error number when it holds a number at all.
std::optional<long long> errorNumber(const ScriptErrorDictionary& error) {
    auto it = error.find(kScriptErrorNumberKey);
    if (it == error.end() || it->second.empty()) return std::nullopt;
    const char* begin = it->second.c_str();
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    if (end == begin || *end != '\0' || !std::isfinite(value)) return std::nullopt;
    if (std::fabs(value) > 9.0e18) return std::nullopt;
    return static_cast<long long>(value);  // a number's integer value drops its fraction
}

}  // namespace

AppleScriptError::AppleScriptError(Kind kind, PresenterAppType appType,
                                   std::shared_ptr<const ScriptErrorDictionary> error)
    : kind_(kind), appType_(appType), error_(std::move(error)), description_(describe(kind, appType, error_.get())) {}

AppleScriptError AppleScriptError::applicationNotInstalled(PresenterAppType appType) {
    return AppleScriptError(Kind::applicationNotInstalled, appType, nullptr);
}

AppleScriptError AppleScriptError::executionFailed(std::shared_ptr<const ScriptErrorDictionary> error) {
    if (!error) error = std::make_shared<const ScriptErrorDictionary>();
    return AppleScriptError(Kind::executionFailed, PresenterAppType::powerPoint, std::move(error));
}

AppleScriptError AppleScriptError::permissionMissing() {
    return AppleScriptError(Kind::permissionMissing, PresenterAppType::powerPoint, nullptr);
}

AppleScriptError AppleScriptError::scriptNotCompilable() {
    return AppleScriptError(Kind::scriptNotCompilable, PresenterAppType::powerPoint, nullptr);
}

const ScriptErrorDictionary& AppleScriptError::errorDictionary() const { return error_ ? *error_ : emptyDictionary(); }

std::optional<ScriptValue> runAppleScript(ScriptEngine& engine, const std::string& source) {
    ScriptExecution execution = engine.execute(source);
    switch (execution.status) {
        case ScriptExecution::Status::notCompilable: throw AppleScriptError::scriptNotCompilable();
        case ScriptExecution::Status::finished: return std::move(execution.result);
        case ScriptExecution::Status::failed: break;
    }
    if (errorNumber(execution.error) == AppleScriptError::kPermissionDeniedErrorNumber) {
        throw AppleScriptError::permissionMissing();
    }
    throw AppleScriptError::executionFailed(std::make_shared<const ScriptErrorDictionary>(std::move(execution.error)));
}

SerialQueue& appleScriptQueue() {
    // Never torn down: work may still be queued while the process exits.
    static SerialQueue* const queue = new SerialQueue(kAppleScriptQueueLabel);
    return *queue;
}

}  // namespace vt
