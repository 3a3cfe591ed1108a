// The real application as a Wayland client of a headless GNOME desktop (mutter,
// both portals, weston-eventdemo as the presentation's window): the user goes
// through the guide's Accessibility step and shares in the desktop's dialog,
// clicks into the presentation, and a phone's command arrives there as a key.
// Skipped when the desktop's packages or Qt's Wayland platform are missing.
#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <QLibraryInfo>
#include <X11/keysym.h>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "app_process_store.h"
#include "core/message.h"
#include "core/uuid.h"
#include "support/app_process.h"
#include "support/headless_gnome.h"
#include "support/phone_client.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace vt::test {
namespace {

// Wide enough that the presentation's window shows beside the guide's.
constexpr int kWidth = 1600;
constexpr int kHeight = 900;
// The windows, as mutter's log names them: the guide on its permissions page ("Set Up
// Vantorelle Desktop"), the fallback window and the presentation.
const char* const kGuide = "Set Up";
const char* const kFallbackWindow = "Vantorelle";
const char* const kPresentation = "eventdemo";
// How long a person takes to find the next control.
constexpr std::chrono::seconds kUserPause{1};

bool hasQtWaylandPlatform() {
    const auto folder = std::filesystem::path(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString());
    return std::filesystem::exists(folder / "platforms" / "libqwayland-generic.so");
}

// The application's environment on that desktop: Qt's Wayland platform on the
// compositor's socket, the desktop's private session bus (its portals), no X display.
std::vector<std::string> waylandEnvironment(const HeadlessGnome& desktop, const std::filesystem::path& home) {
    auto environment = applicationEnvironment("", home);
    std::erase_if(environment, [](const std::string& v) {
        return v.starts_with("DISPLAY=") || v.starts_with("QT_QPA_PLATFORM=") ||
               v.starts_with("DBUS_SESSION_BUS_ADDRESS=");
    });
    environment.insert(environment.end(), {"QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=" + desktop.waylandSocket(),
                                           "XDG_SESSION_TYPE=wayland", "XDG_CURRENT_DESKTOP=GNOME",
                                           "DBUS_SESSION_BUS_ADDRESS=" + desktop.busAddress()});
    return environment;
}

// Whether the window logged `code` going down and then up after line `after`.
bool keyTapLogged(const HeadlessGnome& desktop, int code, std::size_t after) {
    static const std::regex key(R"(^key key: (\d+), unicode: \d+, state: (pressed|released))");
    bool down = false;
    const auto lines = desktop.eventLines();
    for (std::size_t i = after; i < lines.size(); ++i) {
        std::smatch m;
        if (!std::regex_search(lines[i], m, key) || std::stoi(m[1]) != code) continue;
        if (m[2] == "pressed")
            down = true;
        else if (down)
            return true;
    }
    return false;
}

class WaylandAppTest : public ::testing::Test {
protected:
    // The application started on the desktop, with a paired phone in its store. On this
    // desktop without a tray host the fallback window shows, and the guide opens on its
    // permissions page, since input control is not granted yet.
    void SetUp() override {
        if (const auto missing = HeadlessGnome::missingProgram()) GTEST_SKIP() << *missing << " is not installed";
        if (!hasQtWaylandPlatform()) GTEST_SKIP() << "Qt's Wayland platform (qt6-wayland) is not installed";
        desktop.emplace(kWidth, kHeight);
        ASSERT_EQ(desktop->error(), "") << desktop->logs();
        pairDeviceInStore(dataFolder(), phoneId);
        app.emplace(std::vector<std::string>{VT_APP_EXECUTABLE}, waylandEnvironment(*desktop, home.path()),
                    home / "app.out");
        const auto ready = waitForLogMessage(dataFolder(), kDataListenerReadyPrefix);
        ASSERT_TRUE(ready) << "no data listener";
        port = portOfReadyLine(*ready);
        ASSERT_TRUE(port) << *ready;
        ASSERT_TRUE(
            waitForLogMessage(dataFolder(), "TrayController: No system tray available; showing the fallback window"));
        // Each takes the keyboard as it comes on the screen, in whichever order they come.
        ASSERT_TRUE(waitUntil([&] {
            return desktop->windowRect(kFallbackWindow).has_value() && desktop->windowRect(kGuide).has_value();
        })) << desktop->logs();
        std::this_thread::sleep_for(kUserPause);
    }

    // The user puts `other` aside (Super+H minimises) when it has the keyboard, so that
    // `window` has it.
    void bringForward(const char* window, const char* other) {
        const auto focused = desktop->focusedWindow();
        if (focused && focused->starts_with(other)) {
            ASSERT_TRUE(desktop->typeKeysym(XK_Super_L, true) && desktop->tapKeysym(XK_h) &&
                        desktop->typeKeysym(XK_Super_L, false));
        }
        ASSERT_TRUE(desktop->waitForFocus(window)) << desktop->logs();
    }

    void TearDown() override {
        if (!app) return;
        ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
        const auto status = app->waitForExit();
        ASSERT_TRUE(status) << "the application did not end after SIGTERM";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
    }

    std::filesystem::path dataFolder() const { return applicationDataFolder(home.path()); }

    // The user clicks into the presentation where no other window covers it.
    void clickIntoPresentation() {
        const auto point = desktop->uncoveredPointOf(kPresentation);
        ASSERT_TRUE(point) << "the application's windows cover the presentation's";
        ASSERT_TRUE(desktop->clickAt(point->first, point->second));
        ASSERT_TRUE(desktop->waitForFocus(kPresentation))
            << "clicked at " << point->first << "," << point->second << "\n"
            << desktop->logs();
    }

    void tap(std::uint32_t keysym) {
        std::this_thread::sleep_for(kUserPause);
        ASSERT_TRUE(desktop->tapKeysym(keysym));
    }

    std::optional<HeadlessGnome> desktop;
    TempDir home;
    Uuid phoneId = Uuid::random();
    std::optional<ChildProcess> app;
    std::optional<std::uint16_t> port;
};

TEST_F(WaylandAppTest, APhonesNextSlideReachesTheNativeWindowAfterTheGuidesAccessibilityStep) {
    // The user tabs to the Accessibility row's button and presses it; the desktop asks.
    bringForward(kGuide, kFallbackWindow);
    tap(XK_Tab);
    tap(XK_space);
    ASSERT_TRUE(desktop->shareInRemoteDesktopDialog()) << desktop->logs();
    ASSERT_TRUE(waitForLogMessage(dataFolder(), "RemoteDesktopSession: Input session started")) << desktop->logs();

    // Once the dialog is gone (the guide then moves on to its next page), the user goes
    // to the presentation.
    ASSERT_TRUE(waitUntil([&] { return !desktop->windowRect(HeadlessGnome::kRemoteDesktopDialog).has_value(); }))
        << desktop->logs();
    clickIntoPresentation();
    const std::size_t marker = desktop->eventLines().size();

    PhoneClient phone(*port);
    ASSERT_TRUE(phone.requestConnect(phoneId)) << "the paired phone was not let in";
    phone.sendMessage(Message{2, MessageType::nextSlide, std::nullopt});
    EXPECT_TRUE(waitUntil([&] { return keyTapLogged(*desktop, KEY_RIGHT, marker); })) << [&] {
        std::string lines;
        for (const auto& line : desktop->eventLines()) lines += line + "\n";
        return lines;
    }();
}

// A popover cannot be placed at a tray icon on Wayland: the compositor places it. It
// must still come whole onto the screen and go when another window takes the keyboard.
TEST_F(WaylandAppTest, ThePopoverComesWholeOnTheScreenAndClosesWhenAnotherWindowTakesTheKeyboard) {
    // In the fallback window the menu button has the keyboard; the menu's first item
    // shows the pairing code.
    bringForward(kFallbackWindow, kGuide);
    tap(XK_space);
    tap(XK_Down);
    tap(XK_Return);
    std::vector<HeadlessGnome::WindowRect> ours;
    ASSERT_TRUE(waitUntil([&] {
        ours = desktop->windowRects(kFallbackWindow);
        return ours.size() == 2;
    })) << "no popover; windows titled "
        << kFallbackWindow << ": " << ours.size() << "\n"
        << desktop->logs();
    const auto popover = ours.back();
    EXPECT_GE(popover.x, 0);
    EXPECT_GE(popover.y, 0);
    EXPECT_LE(popover.x + popover.width, kWidth);
    EXPECT_LE(popover.y + popover.height, kHeight);
    EXPECT_GT(popover.width * popover.height, 0);

    clickIntoPresentation();
    EXPECT_TRUE(waitUntil([&] { return desktop->windowRects(kFallbackWindow).size() == 1; }))
        << "the popover stayed after the presentation took the keyboard";
}

}  // namespace
}  // namespace vt::test
