#pragma once

#include "presentation/clients/script_engine.h"

namespace vt::platform {

// Linux has no host for presenter scripts: every script fails with an error
// dictionary that says so. The clients never get that far for their checked
// operations, because the workspace finds neither presenter application.
class LinuxScriptEngine final : public ScriptEngine {
public:
    static constexpr const char* kNoHostMessage = "No script host is available on this system.";
    ScriptExecution execute(const std::string& source) override;
};

// The desktop as the presenter clients see it on Linux.
class LinuxWorkspace final : public ApplicationWorkspace {
public:
    // No scriptable presenter application exists on Linux.
    std::optional<std::filesystem::path> urlForApplication(const std::string& bundleIdentifier) const override;
    // Active monitors of the X display (RandR), 1 for a display without RandR or without any display.
    int attachedScreenCount() const override;
};

}  // namespace vt::platform
