// The Wayland input path against a stand-in RemoteDesktop portal on a private
// bus: the session's request chain, restore tokens, refusals and closes, and
// what the injector sends for keys and the pointer, all over real D-Bus.
#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <X11/keysym.h>

#include "core/user_defaults.h"
#include "platform/linux/linux_input_backend.h"
#include "platform/linux/linux_permission_provider.h"
#include "platform/linux/portal_input_injector.h"
#include "platform/linux/remote_desktop_session.h"
#include "support/log_capture.h"
#include "support/private_dbus.h"
#include "support/standin_portal.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "us_key_expectations.h"

namespace vt::platform {
namespace {

using test::StandInPortal;
using test::waitUntil;
using Notification = StandInPortal::Notification;

constexpr const char* kAppId = "vantorelle-desktop";
constexpr ScreenSize kScreen{1920, 1080};

Notification keycode(int code, bool down) { return {"NotifyKeyboardKeycode", double(code), down ? 1.0 : 0.0}; }
Notification keysym(int sym, bool down) { return {"NotifyKeyboardKeysym", double(sym), down ? 1.0 : 0.0}; }
Notification motion(double dx, double dy) { return {"NotifyPointerMotion", dx, dy}; }
Notification button(int code, bool down) { return {"NotifyPointerButton", double(code), down ? 1.0 : 0.0}; }

std::string describe(const std::vector<Notification>& calls) {
    std::string out;
    for (const auto& c : calls)
        out += c.method + "(" + std::to_string(c.first) + ", " + std::to_string(c.second) + ") ";
    return out;
}

class PortalTest : public ::testing::Test {
protected:
    void startPortal(StandInPortal::Options options = {}) { portal.emplace(bus.address(), options); }

    // A session as the application makes it, over this test's bus and settings.
    void makeSession() {
        RemoteDesktopSession::Options options;
        options.busAddress = bus.address();
        options.applicationId = kAppId;
        options.defaults = &defaults;
        options.desktop = DesktopKind::gnome;
        session = std::make_shared<RemoteDesktopSession>(options);
        permissions = std::make_shared<LinuxPermissionProvider>(session);
        PortalInputInjector::Options injectorOptions;
        injectorOptions.screenSize = [] { return std::optional<ScreenSize>(kScreen); };
        injectorOptions.now = [this] { return now; };
        injector = std::make_shared<PortalInputInjector>(session, injectorOptions);
    }

    AccessibilityRequest request() const { return permissions->accessibilityState().request; }
    bool waitForRequest(AccessibilityRequest wanted) {
        return waitUntil([&] { return request() == wanted; });
    }

    // Asks, lets the stand-in grant, and leaves the recording empty after the opening Shift tap.
    void grant() {
        const auto before = portal->startRequests();
        ASSERT_TRUE(permissions->requestAccessibility());
        ASSERT_TRUE(portal->waitForStartRequests(before + 1));
        ASSERT_TRUE(waitForRequest(AccessibilityRequest::granted)) << static_cast<int>(request());
        ASSERT_TRUE(portal->waitForNotifications(2));
        EXPECT_EQ(portal->notifications(),
                  (std::vector<Notification>{keycode(KEY_LEFTSHIFT, true), keycode(KEY_LEFTSHIFT, false)}));
        portal->clearNotifications();
    }

    // What the injector sent for `count` calls, waiting until they all arrived.
    std::vector<Notification> sent(std::size_t count) {
        EXPECT_TRUE(portal->waitForNotifications(count)) << describe(portal->notifications());
        auto calls = portal->notifications();
        portal->clearNotifications();
        return calls;
    }

    void press(KeyCode code, std::uint64_t flags = 0) {
        KeyEvent down{code, true, flags};
        injector->postKeyEvent(down);
        injector->postKeyEvent(KeyEvent{code, false, 0});
    }

    test::PrivateDbus bus;
    test::TempDir dir;
    UserDefaults defaults{dir / "settings.json"};
    std::optional<StandInPortal> portal;
    std::shared_ptr<RemoteDesktopSession> session;
    std::shared_ptr<LinuxPermissionProvider> permissions;
    std::shared_ptr<PortalInputInjector> injector;
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
};

// ---- Keys ----

// Every key of the presenter strokes: letters and digits by their US position,
// the rest by key symbol, and every key by its position while modifiers are held;
// as before the keys had one table.
TEST_F(PortalTest, EveryKeyGoesAsKeyCodeOrKeysymAsBefore) {
    startPortal();
    makeSession();
    grant();
    const auto [control, alt, shift] = test::kEvdevModifierCodes;
    for (const auto& expected : test::kExpectedKeys) {
        SCOPED_TRACE(static_cast<int>(expected.key));
        EXPECT_EQ(injector->keyCodeAtUsPosition(expected.key), KeyCode(expected.evdevCode));
        const auto code = injector->keyCodeInCurrentLayout(expected.key);
        ASSERT_TRUE(code);
        press(*code);
        const int sym = static_cast<int>(expected.keysym);
        EXPECT_EQ(sent(2), expected.portalSendsKeysym
                               ? (std::vector<Notification>{keysym(sym, true), keysym(sym, false)})
                               : (std::vector<Notification>{keycode(expected.evdevCode, true),
                                                            keycode(expected.evdevCode, false)}));
        press(*code, modifier_flags::command | modifier_flags::option | modifier_flags::shift);
        EXPECT_EQ(sent(8),
                  (std::vector<Notification>{keycode(control, true), keycode(alt, true), keycode(shift, true),
                                             keycode(expected.evdevCode, true), keycode(expected.evdevCode, false),
                                             keycode(shift, false), keycode(alt, false), keycode(control, false)}));
    }
}

TEST_F(PortalTest, ModifiersGoDownBeforeTheKeyAndUpAfterItInReverse) {
    startPortal();
    makeSession();
    grant();
    // Google Slides' start stroke: Command+Shift+Return.
    const auto ret = *injector->keyCodeInCurrentLayout(LayoutKey::returnKey);
    // Return goes as its key code while modifiers are held: a key symbol would be typed at
    // its own level, without the Shift.
    press(ret, modifier_flags::command | modifier_flags::shift);
    EXPECT_EQ(sent(6), (std::vector<Notification>{keycode(KEY_LEFTCTRL, true), keycode(KEY_LEFTSHIFT, true),
                                                  keycode(KEY_ENTER, true), keycode(KEY_ENTER, false),
                                                  keycode(KEY_LEFTSHIFT, false), keycode(KEY_LEFTCTRL, false)}));
    // PowerPoint's start from the current slide: Command+Return.
    press(ret, modifier_flags::command);
    EXPECT_EQ(sent(4), (std::vector<Notification>{keycode(KEY_LEFTCTRL, true), keycode(KEY_ENTER, true),
                                                  keycode(KEY_ENTER, false), keycode(KEY_LEFTCTRL, false)}));
    // Keynote's: Command+Option+P.
    press(*injector->keyCodeInCurrentLayout(LayoutKey::p), modifier_flags::command | modifier_flags::option);
    EXPECT_EQ(sent(6), (std::vector<Notification>{keycode(KEY_LEFTCTRL, true), keycode(KEY_LEFTALT, true),
                                                  keycode(KEY_P, true), keycode(KEY_P, false),
                                                  keycode(KEY_LEFTALT, false), keycode(KEY_LEFTCTRL, false)}));
}

// ---- Pointer ----

TEST_F(PortalTest, ClicksUseTheEvdevButtonsWhereThePointerIs) {
    startPortal();
    makeSession();
    grant();
    const PointerPosition position = injector->pointerLocation();
    injector->postMouseEvent({MouseEventType::leftMouseDown, position, MouseButton::left, 0});
    injector->postMouseEvent({MouseEventType::leftMouseUp, position, MouseButton::left, 0});
    injector->postMouseEvent({MouseEventType::rightMouseDown, position, MouseButton::right, 0});
    injector->postMouseEvent({MouseEventType::rightMouseUp, position, MouseButton::right, 0});
    EXPECT_EQ(sent(4), (std::vector<Notification>{button(BTN_LEFT, true), button(BTN_LEFT, false),
                                                  button(BTN_RIGHT, true), button(BTN_RIGHT, false)}));
}

TEST_F(PortalTest, PointerHomesToTheTopLeftAtEachGestureThenMovesRelativelyWithinTheScreen) {
    startPortal();
    makeSession();
    grant();
    const double home = -PortalInputInjector::kHomeDistance;
    auto moveTo = [&](double x, double y) {
        injector->postMouseEvent({MouseEventType::mouseMoved, {x, y}, MouseButton::left, 0});
    };
    // Before any move the pointer is taken to be in the middle of the screen.
    EXPECT_EQ(injector->pointerLocation(), (PointerPosition{960, 540}));

    struct Step {
        const char* what;
        std::chrono::milliseconds after;  // since the step before
        PointerPosition target;           // event space
        std::vector<Notification> expected;
        PointerPosition location;
    };
    const std::vector<Step> steps = {
        {"first move homes", {}, {1000, 500}, {motion(home, home), motion(1000, 500)}, {1000, 500}},
        {"same gesture: relative", std::chrono::milliseconds(100), {1010.5, 495}, {motion(10.5, -5)}, {1010.5, 495}},
        {"past the right and top edges: clamped",
         std::chrono::milliseconds(100),
         {5000, -20},
         {motion(908.5, -495)},
         {1919, 0}},
        {"no change sends nothing", std::chrono::milliseconds(100), {1919, 0}, {}, {1919, 0}},
        {"a pause starts a new gesture",
         PortalInputInjector::kGestureGap,
         {10, 20},
         {motion(home, home), motion(10, 20)},
         {10, 20}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        now += step.after;
        moveTo(step.target.x, step.target.y);
        // A click marks the end of what this step sent.
        const auto at = injector->pointerLocation();
        injector->postMouseEvent({MouseEventType::leftMouseUp, at, MouseButton::left, 0});
        auto calls = sent(step.expected.size() + 1);
        calls.pop_back();
        EXPECT_EQ(calls, step.expected) << describe(calls);
        EXPECT_EQ(at, step.location);
    }

    // A new session homes again, however soon.
    portal->closeSession();
    ASSERT_TRUE(waitForRequest(AccessibilityRequest::closed));
    grant();
    now += std::chrono::milliseconds(10);
    moveTo(20, 20);
    EXPECT_EQ(sent(2), (std::vector<Notification>{motion(home, home), motion(20, 20)}));
}

// ---- Session and permission ----

TEST_F(PortalTest, WhileTheDialogIsUpTheSessionIsAskingAndNotTrusted) {
    startPortal();
    portal->holdStart();
    makeSession();
    EXPECT_EQ(permissions->accessibilityState().route, AccessibilityRoute::remoteDesktopPortal);
    EXPECT_EQ(request(), AccessibilityRequest::notAsked);
    EXPECT_EQ(portal->startRequests(), 0u) << "nothing asks before a request";
    ASSERT_TRUE(permissions->requestAccessibility());
    ASSERT_TRUE(portal->waitForStartRequests(1));
    EXPECT_EQ(request(), AccessibilityRequest::asking);
    EXPECT_FALSE(permissions->isAccessibilityTrusted());
    // A second press while asking asks nothing more.
    EXPECT_TRUE(permissions->requestAccessibility());
    portal->releaseHeldStart();
    ASSERT_TRUE(waitForRequest(AccessibilityRequest::granted));
    EXPECT_TRUE(permissions->isAccessibilityTrusted());
    EXPECT_EQ(portal->startRequests(), 1u);
    const auto selections = portal->deviceSelections();
    ASSERT_EQ(selections.size(), 1u);
    EXPECT_EQ(selections[0].types, 3u);
}

TEST_F(PortalTest, RefusalsAreNotTrustedAndOnlyAnotherRequestAsksAgain) {
    struct Case {
        const char* what;
        std::uint32_t response;
        std::uint32_t devices;
        AccessibilityRequest outcome;
    };
    for (const auto& c : {Case{"cancelled", StandInPortal::kCancelled, 3, AccessibilityRequest::refused},
                          Case{"keyboard only", StandInPortal::kSuccess, 1, AccessibilityRequest::refused},
                          Case{"portal error", StandInPortal::kOther, 3, AccessibilityRequest::failed}}) {
        SCOPED_TRACE(c.what);
        portal.reset();
        startPortal();
        makeSession();
        portal->answerStartWith(c.response, c.devices);
        ASSERT_TRUE(permissions->requestAccessibility());
        ASSERT_TRUE(waitForRequest(c.outcome)) << static_cast<int>(request());
        EXPECT_FALSE(permissions->isAccessibilityTrusted());
        ASSERT_TRUE(waitUntil([&] { return portal->sessionsClosedByClient() == 1; }));
        // A phone's command does not bring the dialog back after a refusal.
        press(*injector->keyCodeInCurrentLayout(LayoutKey::rightArrow));
        EXPECT_EQ(portal->startRequests(), 1u);
        // The guide's Try again does.
        portal->answerStartWith(StandInPortal::kSuccess);
        grant();
        EXPECT_EQ(portal->startRequests(), 2u);
        EXPECT_TRUE(permissions->isAccessibilityTrusted());
    }
}

TEST_F(PortalTest, ClosedWithdrawsTrustAndTheNextCommandAsksAgain) {
    startPortal();
    makeSession();
    grant();
    test::LogCapture logs;
    portal->closeSession();
    ASSERT_TRUE(waitForRequest(AccessibilityRequest::closed));
    EXPECT_FALSE(permissions->isAccessibilityTrusted());
    EXPECT_TRUE(logs.hasExact(AppLogLevel::information, LogChannel::permission(),
                              "RemoteDesktopSession: The desktop closed the input session"));

    portal->holdStart();
    press(*injector->keyCodeInCurrentLayout(LayoutKey::rightArrow));
    ASSERT_TRUE(portal->waitForStartRequests(2));
    EXPECT_EQ(request(), AccessibilityRequest::asking);
    EXPECT_TRUE(
        logs.hasExact(AppLogLevel::warning, LogChannel::general(),
                      "PortalInputInjector: Dropped a key event; the desktop has not started an input session"));
    portal->releaseHeldStart();
    ASSERT_TRUE(waitForRequest(AccessibilityRequest::granted));
    ASSERT_TRUE(portal->waitForNotifications(2));
    portal->clearNotifications();
    // The dropped key's release never reaches the desktop; the next command goes whole.
    press(*injector->keyCodeInCurrentLayout(LayoutKey::leftArrow));
    EXPECT_EQ(sent(2), (std::vector<Notification>{keysym(XK_Left, true), keysym(XK_Left, false)}));
}

TEST_F(PortalTest, RestoreTokensAreStoredReplacedAndDroppedFromVersionTwo) {
    StandInPortal::Options options;
    options.version = 2;
    startPortal(options);
    makeSession();
    ASSERT_TRUE(waitUntil([&] { return session->portalVersion() == 2; }));
    EXPECT_TRUE(permissions->accessibilityState().remembered);
    grant();
    auto selections = portal->deviceSelections();
    ASSERT_EQ(selections.size(), 1u);
    EXPECT_EQ(selections[0].persistMode, 2u);
    EXPECT_FALSE(selections[0].restoreToken);
    EXPECT_EQ(defaults.stringForKey(RemoteDesktopSession::kRestoreTokenKey), "token-1");

    // The next start of the application restores without being asked, and keeps the new token.
    session.reset();
    makeSession();
    ASSERT_TRUE(waitForRequest(AccessibilityRequest::granted));
    selections = portal->deviceSelections();
    ASSERT_EQ(selections.size(), 2u);
    EXPECT_EQ(selections[1].restoreToken, "token-1");
    EXPECT_EQ(defaults.stringForKey(RemoteDesktopSession::kRestoreTokenKey), "token-2");

    // A refusal drops it: the start after that asks from scratch.
    portal->closeSession();
    ASSERT_TRUE(waitForRequest(AccessibilityRequest::closed));
    portal->answerStartWith(StandInPortal::kCancelled);
    ASSERT_TRUE(permissions->requestAccessibility());
    ASSERT_TRUE(waitForRequest(AccessibilityRequest::refused));
    EXPECT_EQ(portal->deviceSelections().back().restoreToken, "token-2");
    EXPECT_FALSE(defaults.stringForKey(RemoteDesktopSession::kRestoreTokenKey));
    session.reset();
    makeSession();
    ASSERT_TRUE(waitUntil([&] { return session->portalVersion() == 2; }));
    EXPECT_EQ(request(), AccessibilityRequest::notAsked);
    EXPECT_EQ(portal->startRequests(), 3u);
}

TEST_F(PortalTest, VersionOneHasNoPersistenceAndKeepsNoToken) {
    startPortal();
    makeSession();
    ASSERT_TRUE(waitUntil([&] { return session->portalVersion() == 1; }));
    EXPECT_FALSE(permissions->accessibilityState().remembered);
    grant();
    const auto selections = portal->deviceSelections();
    ASSERT_EQ(selections.size(), 1u);
    EXPECT_FALSE(selections[0].persistMode);
    EXPECT_FALSE(selections[0].restoreToken);
    EXPECT_FALSE(defaults.stringForKey(RemoteDesktopSession::kRestoreTokenKey));
}

TEST_F(PortalTest, TheApplicationIdIsRegisteredWhereTheRegistryExists) {
    StandInPortal::Options options;
    options.withRegistry = true;
    startPortal(options);
    makeSession();
    grant();
    EXPECT_EQ(portal->registeredIds(), (std::vector<std::string>{kAppId}));
}

TEST_F(PortalTest, WithoutAPortalThereIsNoInputControlAndNothingToAsk) {
    test::LogCapture logs;
    makeSession();  // nobody owns the portal's name on this bus
    ASSERT_TRUE(waitUntil([&] { return permissions->accessibilityState().route == AccessibilityRoute::unavailable; }));
    EXPECT_FALSE(permissions->requestAccessibility());
    EXPECT_FALSE(permissions->isAccessibilityTrusted());
    EXPECT_FALSE(logs.withPrefix(AppLogLevel::warning, LogChannel::permission(),
                                 "RemoteDesktopSession: No input control on this desktop; ")
                     .empty());

    // No session bus at all.
    RemoteDesktopSession::Options options;
    options.busAddress = "unix:path=" + (dir / "no-bus").string();
    RemoteDesktopSession noBus(options);
    EXPECT_EQ(noBus.state().route, AccessibilityRoute::unavailable);
    EXPECT_FALSE(noBus.start());
}

// ---- Backend choice ----

TEST(LinuxInputBackendTest, TheSessionVariablesChooseTheBackendAndTheDesktop) {
    struct Case {
        SessionEnvironment environment;
        InputBackend backend;
        DesktopKind desktop;
    };
    const Case cases[] = {
        {{"x11", "", "GNOME"}, InputBackend::xtest, DesktopKind::gnome},
        {{"", "", ""}, InputBackend::xtest, DesktopKind::other},
        {{"tty", "", "XFCE"}, InputBackend::xtest, DesktopKind::other},
        {{"wayland", "", "GNOME"}, InputBackend::remoteDesktopPortal, DesktopKind::gnome},
        {{"Wayland", "", "ubuntu:GNOME"}, InputBackend::remoteDesktopPortal, DesktopKind::gnome},
        {{"", "wayland-0", "KDE"}, InputBackend::remoteDesktopPortal, DesktopKind::kde},
        {{"x11", "wayland-1", "sway"}, InputBackend::remoteDesktopPortal, DesktopKind::other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.environment.sessionType + "/" + c.environment.waylandDisplay + "/" +
                     c.environment.currentDesktop);
        EXPECT_EQ(inputBackendFor(c.environment), c.backend);
        EXPECT_EQ(desktopKindFor(c.environment), c.desktop);
    }
}

TEST(LinuxInputBackendTest, AWaylandSessionNeverFallsBackToXTest) {
    test::PrivateDbus bus;
    LinuxInputOptions options;
    options.busAddress = bus.address();
    const auto input = makeLinuxInput({"wayland", "wayland-0", "GNOME"}, std::move(options));
    EXPECT_EQ(input.backend, InputBackend::remoteDesktopPortal);
    EXPECT_NE(std::dynamic_pointer_cast<PortalInputInjector>(input.injector), nullptr);
    // No portal on this bus: reported missing, with the reason the guide shows.
    ASSERT_TRUE(
        waitUntil([&] { return input.permissions->accessibilityState().route == AccessibilityRoute::unavailable; }));
    EXPECT_FALSE(input.permissions->isAccessibilityTrusted());
}

}  // namespace
}  // namespace vt::platform
