/*
 * Fills the table that maps each illustration case to the function building its scene. The makers
 * run later, when the stage meets a new identity, and the scene they return belongs to the caller.
 * The consent and file access scenes also get the values their case carries; the other two need
 * only the context.
 */
#include "guide/panel/guide_scene.h"
#include "guide/panel/scenes/automation_consent_scene.h"
#include "guide/panel/scenes/file_access_scene.h"
#include "guide/panel/scenes/menu_bar_ready_scene.h"
#include "guide/panel/scenes/system_permissions_scene.h"

namespace vt {

// One line per illustration case.
GuideSceneFactory GuideSceneFactory::standard() {
    GuideSceneFactory factory;
    // The clock pointer is dereferenced when the scene is made, so the context passed to make()
    // must hold one.
    factory.set(GuideIllustration::Case::automationConsent, [](const GuideIllustration& i, const GuideSceneContext& c) {
        return std::make_unique<GuideAutomationConsentIllustration>(*c.clock, c.wake, i.appName, i.status);
    });
    factory.set(GuideIllustration::Case::powerPointFileAccess,
                [](const GuideIllustration& i, const GuideSceneContext& c) {
                    return std::make_unique<GuideFileAccessIllustration>(*c.clock, c.wake, i.status);
                });
    factory.set(GuideIllustration::Case::systemPermissions, [](const GuideIllustration&, const GuideSceneContext& c) {
        return std::make_unique<GuideSystemPermissionsIllustration>(c);
    });
    factory.set(GuideIllustration::Case::menuBarReady, [](const GuideIllustration&, const GuideSceneContext& c) {
        return std::make_unique<GuideMenuBarReadyIllustration>(c);
    });
    return factory;
}

}  // namespace vt
