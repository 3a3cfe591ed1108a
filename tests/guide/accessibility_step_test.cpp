/*
 * Checks which step the guide shows for input control, and what pressing its link does. The first
 * tests map an accessibility state (route, progress of the request, persistence, desktop) to text
 * keys, a button and an action, and make sure that the texts exist. The link tests put a fake
 * permission provider into one state after another and read its request count and the recorded
 * launches. Those counts add up within a test, so the order of its presses matters.
 */
#include "guide/model/accessibility_step.h"

#include <gtest/gtest.h>

#include "app/localizer.h"
#include "app/product.h"
#include "app/recording_launcher.h"
#include "guide/model/guide_settings_links.h"
#include "support/fake_permissions.h"

namespace vt {
namespace {

using Action = AccessibilityStep::Action;

TEST(AccessibilityStepTest, TheRowFollowsTheDesktopAndWhereAskingStands) {
    struct Case {
        // In the order of the initialisers below: the route, how far asking has got, whether the
        // desktop can remember the permission, and the desktop.
        AccessibilityState state;
        AccessibilityStep step;
    };
    const auto portal = AccessibilityRoute::remoteDesktopPortal;
    // The last flag of a step is true for a portal that cannot remember the permission, for
    // example closed with false gives true and refused with true gives false. It is false once
    // access is granted, and on the routes without a portal. The granted row also has no text and
    // no button.
    const Case cases[] = {
        {{AccessibilityRoute::xtest, AccessibilityRequest::notAsked, false, DesktopKind::gnome},
         {"permissions_step", "guide_open_settings", Action::openHelpPage, false}},
        {{AccessibilityRoute::unavailable, AccessibilityRequest::notAsked, false, DesktopKind::gnome},
         {"accessibility_step_unavailable", "help", Action::openHelpPage, false}},
        // What the desktop will show, and that a desktop without persistence asks at each start.
        {{portal, AccessibilityRequest::notAsked, false, DesktopKind::gnome},
         {"accessibility_step_portal_gnome", "guide_allow_input_control", Action::startPortalSession, true}},
        {{portal, AccessibilityRequest::notAsked, true, DesktopKind::kde},
         {"accessibility_step_portal_kde", "guide_allow_input_control", Action::startPortalSession, false}},
        {{portal, AccessibilityRequest::notAsked, true, DesktopKind::other},
         {"accessibility_step_portal", "guide_allow_input_control", Action::startPortalSession, false}},
        // While the dialog is up there is nothing to press.
        {{portal, AccessibilityRequest::asking, false, DesktopKind::gnome},
         {"accessibility_step_portal_asking", "", Action::none, true}},
        {{portal, AccessibilityRequest::granted, false, DesktopKind::gnome}, {"", "", Action::none, false}},
        // A refusal, a closed session and a failure offer Try again.
        {{portal, AccessibilityRequest::refused, true, DesktopKind::gnome},
         {"accessibility_step_portal_refused", "guide_try_again", Action::startPortalSession, false}},
        {{portal, AccessibilityRequest::closed, false, DesktopKind::gnome},
         {"accessibility_step_portal_closed", "guide_try_again", Action::startPortalSession, true}},
        {{portal, AccessibilityRequest::failed, true, DesktopKind::gnome},
         {"accessibility_step_portal_failed", "guide_try_again", Action::startPortalSession, false}},
    };
    for (const auto& c : cases) {
        // The granted step has an empty detail key, so the request's number is added to keep the
        // trace telling.
        SCOPED_TRACE(std::string(c.step.detailKey) + "/" + std::to_string(static_cast<int>(c.state.request)));
        EXPECT_EQ(accessibilityStepFor(c.state), c.step);
    }
}

TEST(AccessibilityStepTest, PortalTextsAreWrittenAndGnomeNamesWhatToTurnOn) {
    for (const char* key :
         {"accessibility_step_portal", "accessibility_step_portal_asking", "accessibility_step_portal_closed",
          "accessibility_step_portal_every_start", "accessibility_step_portal_failed",
          "accessibility_step_portal_gnome", "accessibility_step_portal_kde", "accessibility_step_portal_refused",
          "accessibility_step_unavailable", "guide_allow_input_control", "guide_try_again"}) {
        // A result equal to the key counts as a text that has not been written.
        EXPECT_NE(localized(key), key) << key;
    }
    // The user has to find these words in GNOME's dialog, so a rewording that drops them fails
    // here.
    const std::string gnome = localized("accessibility_step_portal_gnome");
    EXPECT_NE(gnome.find("Allow remote interaction"), std::string::npos);
    EXPECT_NE(gnome.find("Share"), std::string::npos);
}

// The starting point of the link tests: a portal that has not been asked yet and cannot remember
// the answer.
const AccessibilityState kGnomePortal{AccessibilityRoute::remoteDesktopPortal, AccessibilityRequest::notAsked, false,
                                      DesktopKind::gnome};

// Makes a new provider for each call, so request counts do not carry over from test to test.
std::shared_ptr<test::FakePermissionProvider> portalPermissions() {
    auto permissions = std::make_shared<test::FakePermissionProvider>();
    permissions->setPortalState(kGnomePortal);
    return permissions;
}

TEST(GuideSettingsLinksTest, TheAccessibilityLinkStartsThePortalSessionOrOpensTheHelpPage) {
    // The test keeps its own pointers to both fakes, to change the state between presses and to
    // read what was recorded.
    auto permissions = portalPermissions();
    auto launcher = std::make_shared<test::RecordingLauncher>();
    GuideSettingsLinks links(permissions, launcher);

    // Wayland with a portal: the desktop asks; nothing is opened.
    EXPECT_TRUE(links.openAccessibilitySettings());
    EXPECT_EQ(permissions->accessibilityRequests, 1);
    // Try again after a refusal asks again.
    auto state = kGnomePortal;
    state.request = AccessibilityRequest::refused;
    permissions->setPortalState(state);
    EXPECT_TRUE(links.openAccessibilitySettings());
    EXPECT_EQ(permissions->accessibilityRequests, 2);
    // While the dialog is up a press asks nothing more.
    state.request = AccessibilityRequest::asking;
    permissions->setPortalState(state);
    // The link still reports success although it asks for nothing: true means that the press was
    // dealt with, not that a request was made.
    EXPECT_TRUE(links.openAccessibilitySettings());
    EXPECT_EQ(permissions->accessibilityRequests, 2);
    EXPECT_TRUE(launcher->urls.empty());

    // No portal, and X11: the help page.
    for (auto route : {AccessibilityRoute::unavailable, AccessibilityRoute::xtest}) {
        // On both routes the request is still notAsked, so it is the route alone that leads to the
        // help page.
        permissions->setPortalState(
            AccessibilityState{route, AccessibilityRequest::notAsked, false, DesktopKind::other});
        EXPECT_TRUE(links.openAccessibilitySettings());
    }
    // Still the two requests from the portal presses above.
    EXPECT_EQ(permissions->accessibilityRequests, 2);
    // One page for each of the two routes; the portal presses added none.
    EXPECT_EQ(launcher->urls, (std::vector<std::string>{product::kHelpPage, product::kHelpPage}));
}

TEST(GuideSettingsLinksTest, TheBluetoothLinkStartsTheDesktopsToolWhenThereIsOne) {
    auto launcher = std::make_shared<test::RecordingLauncher>();
    GuideSettingsLinks links(portalPermissions(), launcher);
    // The launcher has no Bluetooth tool yet, so the link reports that it could do nothing.
    EXPECT_FALSE(links.openBluetoothSettings());
    // The command is a list of arguments, with the program first.
    launcher->bluetoothSettings = std::vector<std::string>{"blueman-manager"};
    EXPECT_TRUE(links.openBluetoothSettings());
    // Exactly one launch: the first press, which returned false, must not have recorded any.
    EXPECT_EQ(launcher->launches, (std::vector<std::vector<std::string>>{{"blueman-manager"}}));
    // The help page does not step in for Bluetooth, with or without a tool.
    EXPECT_TRUE(launcher->urls.empty());
}

}  // namespace
}  // namespace vt
