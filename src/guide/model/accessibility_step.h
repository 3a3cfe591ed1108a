#pragma once

#include <string_view>

#include "presentation/permission_provider.h"

namespace vt {

// What the guide's Accessibility row says and does on this desktop. On X11 the
// row opens the help page (XTEST cannot be switched on from here); on Wayland
// its button starts the desktop's RemoteDesktop portal session, and the text
// tells the user what the desktop will show and how to answer it.
struct AccessibilityStep {
    enum class Action : std::uint8_t {
        openHelpPage,        // the product's help page, which explains XTEST and the portal
        startPortalSession,  // the permission provider's requestAccessibility()
        none,                // the desktop's dialog is up: nothing to press meanwhile
    };
    // Localisation keys of the detail line and of the button (empty: no button).
    std::string_view detailKey;
    std::string_view buttonKey;
    Action action = Action::openHelpPage;
    // Shown below the detail on a portal without persistence: the desktop asks at each start.
    bool asksAtEachStart = false;
    friend bool operator==(const AccessibilityStep&, const AccessibilityStep&) = default;
};

AccessibilityStep accessibilityStepFor(const AccessibilityState& state);

}  // namespace vt
