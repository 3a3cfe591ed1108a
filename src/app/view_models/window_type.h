#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "core/user_defaults.h"

namespace vt {

// The application's three windows, named by their identifiers.
enum class WindowType { pairedDevices, guide, about };

const char* rawValue(WindowType type);
std::optional<WindowType> windowTypeFromRaw(std::string_view raw);

// Watches the guide window: closing it by hand before onboarding is complete
// quits the application; a close the application makes itself does not.
// Main actor only.
class GuideWindowDelegate {
public:
    // The process-wide instance, made on first use.
    static GuideWindowDelegate& shared();

    // How the application is quit; set by the composition root.
    void setTerminate(std::function<void()> terminate) { terminate_ = std::move(terminate); }
    void setDefaults(UserDefaults* defaults) { defaults_ = defaults; }

    bool ignoreNextClose = false;

    void windowWillClose();

private:
    std::function<void()> terminate_;
    UserDefaults* defaults_ = nullptr;
};

}  // namespace vt
