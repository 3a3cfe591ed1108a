#include "guide/panel/guide_scene.h"
#include "guide/panel/scenes/menu_bar_ready_scene.h"
#include "guide/panel/scenes/system_permissions_scene.h"

namespace vt {

// One line per illustration case. The automation consent and file access
// scenes plug in here as they are built; until then those pages show the
// glows alone.
GuideSceneFactory GuideSceneFactory::standard() {
    GuideSceneFactory factory;
    factory.set(GuideIllustration::Case::systemPermissions, [](const GuideIllustration&, const GuideSceneContext& c) {
        return std::make_unique<GuideSystemPermissionsIllustration>(c);
    });
    factory.set(GuideIllustration::Case::menuBarReady, [](const GuideIllustration&, const GuideSceneContext& c) {
        return std::make_unique<GuideMenuBarReadyIllustration>(c);
    });
    return factory;
}

}  // namespace vt
