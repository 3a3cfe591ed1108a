#pragma once

#include <cstdint>
#include <string>

#include "guide/model/guide_page.h"

namespace vt {

// The scene the guide window asks the side panel to show for a page. The
// scene is replaced by a fresh one only when identity() changes (another case
// or another application name), not when only the status does.
struct GuideIllustration {
    enum class Case : std::uint8_t { automationConsent, powerPointFileAccess, systemPermissions, menuBarReady };

    Case kind = Case::systemPermissions;
    std::string appName;                               // automationConsent only
    GuideSetupStatus status = GuideSetupStatus::idle;  // automationConsent and powerPointFileAccess

    static GuideIllustration automationConsent(std::string appName, GuideSetupStatus status) {
        return {Case::automationConsent, std::move(appName), status};
    }
    static GuideIllustration powerPointFileAccess(GuideSetupStatus status) {
        return {Case::powerPointFileAccess, {}, status};
    }
    static GuideIllustration systemPermissions() { return {Case::systemPermissions, {}, GuideSetupStatus::idle}; }
    static GuideIllustration menuBarReady() { return {Case::menuBarReady, {}, GuideSetupStatus::idle}; }

    std::string identity() const {
        switch (kind) {
            case Case::automationConsent: return "automation-" + appName;
            case Case::powerPointFileAccess: return "file-access";
            case Case::systemPermissions: return "system-permissions";
            case Case::menuBarReady: return "menu-bar-ready";
        }
        return {};
    }

    // Values the cases do not carry are never compared.
    friend bool operator==(const GuideIllustration& a, const GuideIllustration& b) {
        if (a.kind != b.kind) return false;
        switch (a.kind) {
            case Case::automationConsent: return a.appName == b.appName && a.status == b.status;
            case Case::powerPointFileAccess: return a.status == b.status;
            default: return true;
        }
    }
};

}  // namespace vt
