// The Wayland input path against a real GNOME desktop: a headless mutter,
// xdg-desktop-portal with its GNOME backend, and weston-eventdemo as the native
// Wayland window in front. The portal's consent dialog is answered by typing
// into it, as a user would; the window's log shows what arrived. Skipped when
// the desktop's packages are not installed.
#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <future>
#include <regex>
#include <set>
#include <thread>

#include "core/async/main_actor.h"
#include "core/user_defaults.h"
#include "platform/linux/linux_permission_provider.h"
#include "platform/linux/portal_input_injector.h"
#include "platform/linux/remote_desktop_session.h"
#include "presentation/keyboard_manager.h"
#include "support/cursor_payload.h"
#include "support/headless_gnome.h"
#include "support/manual_steady_clock.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace vt::platform {
namespace {

using test::cursorPayload;
using test::HeadlessGnome;
using test::waitUntil;

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
// weston-eventdemo's window, as mutter's log names it.
const char* const kWindowTitle = "eventdemo";
// Between two small moves of the user's hand.
constexpr std::chrono::milliseconds kHandPause{50};

// One line of weston-eventdemo's key or button log.
struct Input {
    int code = 0;  // evdev key code or button
    bool pressed = false;
    unsigned modifiers = 0;  // the window's modifier mask at a key event
    friend bool operator==(const Input&, const Input&) = default;
    friend void PrintTo(const Input& i, std::ostream* out) {
        *out << i.code << (i.pressed ? " down" : " up") << " mods 0x" << std::hex << i.modifiers << std::dec;
    }
};

std::optional<Input> parseKey(const std::string& line) {
    static const std::regex key(
        R"(^key key: (\d+), unicode: \d+, state: (pressed|released), modifiers: 0x([0-9a-f]+))");
    std::smatch m;
    if (!std::regex_search(line, m, key)) return std::nullopt;
    return Input{std::stoi(m[1]), m[2] == "pressed", static_cast<unsigned>(std::stoul(m[3], nullptr, 16))};
}

// One line of weston-eventdemo's pointer log: a motion, or a button going down or up,
// at a position in the window.
struct Pointer {
    int button = 0;  // 0 for a motion
    bool pressed = false;
    int x = 0;
    int y = 0;
    friend bool operator==(const Pointer&, const Pointer&) = default;
    friend void PrintTo(const Pointer& p, std::ostream* out) {
        if (p.button == 0)
            *out << "motion";
        else
            *out << "button " << p.button << (p.pressed ? " down" : " up");
        *out << " at " << p.x << "," << p.y;
    }
};

std::optional<Pointer> parsePointer(const std::string& line) {
    static const std::regex motion(R"(^motion time: \d+, x: (-?\d+)(\.\d+)?, y: (-?\d+))");
    static const std::regex button(
        R"(^button time: \d+, button: (\d+), state: (pressed|released), x: (-?\d+), y: (-?\d+))");
    std::smatch m;
    if (std::regex_search(line, m, motion)) return Pointer{0, false, std::stoi(m[1]), std::stoi(m[3])};
    if (std::regex_search(line, m, button)) {
        return Pointer{std::stoi(m[1]), m[2] == "pressed", std::stoi(m[3]), std::stoi(m[4])};
    }
    return std::nullopt;
}

Message command(MessageType type, std::optional<Bytes> payload = std::nullopt) {
    Message m;
    m.type = type;
    m.payload = std::move(payload);
    return m;
}

class WaylandCompositorTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto missing = HeadlessGnome::missingProgram()) GTEST_SKIP() << *missing << " is not installed";
        desktop.emplace(kWidth, kHeight);
        ASSERT_EQ(desktop->error(), "") << desktop->logs();
        RemoteDesktopSession::Options options;
        options.busAddress = desktop->busAddress();
        options.applicationId = "vantorelle-desktop";
        options.defaults = &defaults;
        options.desktop = DesktopKind::gnome;
        session = std::make_shared<RemoteDesktopSession>(options);
        permissions = std::make_shared<LinuxPermissionProvider>(session);
        PortalInputInjector::Options injectorOptions;
        injectorOptions.screenSize = [] { return std::optional<ScreenSize>({kWidth, kHeight}); };
        injectorOptions.now = clock.function();
        injector = std::make_shared<PortalInputInjector>(session, injectorOptions);
        defaults.setInteger("SelectedProfile", 2);  // Google Slides
        keyboard = KeyboardManager::create(main, injector, defaults);
    }

    void TearDown() override {
        keyboard.reset();
        injector.reset();
        permissions.reset();
        session.reset();
    }

    void perform(std::initializer_list<Message> messages) {
        std::vector<std::future<void>> done;
        for (const auto& m : messages) done.push_back(asio::co_spawn(io, keyboard->perform(m), asio::use_future));
        io.restart();
        io.run();
        for (auto& f : done) f.get();
    }

    // The key or button events the window logged after the marker, once there are `count`.
    std::vector<Input> logged(std::size_t count, std::optional<Input> (*parse)(const std::string&),
                              bool skipOpeningTap = false) {
        std::vector<Input> inputs;
        waitUntil([&] {
            inputs.clear();
            const auto lines = desktop->eventLines();
            std::set<int> down;
            bool openingTapSkipped = !skipOpeningTap;
            for (std::size_t i = marker; i < lines.size(); ++i) {
                const auto input = parse(lines[i]);
                if (!input) continue;
                // The release of a key that went down before (the session's opening Shift tap,
                // whose press came while the dialog still had the keyboard) is not the test's.
                if (!input->pressed && !down.erase(input->code)) continue;
                // So is that tap when it arrives whole, before anything else.
                if (!openingTapSkipped && input->code == KEY_LEFTSHIFT) {
                    if (!input->pressed) openingTapSkipped = true;
                    continue;
                }
                openingTapSkipped = true;
                if (input->pressed) down.insert(input->code);
                inputs.push_back(*input);
            }
            return inputs.size() >= count;
        });
        marker = desktop->eventLines().size();
        return inputs;
    }

    // The pointer events the window logged after the marker, up to the release of `button`.
    std::vector<Pointer> pointerUntilRelease(int button) {
        std::vector<Pointer> events;
        std::size_t end = marker;
        waitUntil([&] {
            events.clear();
            const auto lines = desktop->eventLines();
            for (std::size_t i = marker; i < lines.size(); ++i) {
                const auto event = parsePointer(lines[i]);
                if (!event) continue;
                events.push_back(*event);
                if (event->button == button && !event->pressed) {
                    end = i + 1;
                    return true;
                }
            }
            return false;
        });
        marker = end;
        return events;
    }

    // mutter gives the window the pointer a moment after the pointer came in; a click
    // before that goes nowhere. So, as a user's hand would, the test moves the pointer a
    // little there and back until the window reports a motion, and clicks then.
    void waitForPointerInWindow() {
        const auto motionLogged = [&] {
            const auto lines = desktop->eventLines();
            for (std::size_t i = marker; i < lines.size(); ++i) {
                if (const auto event = parsePointer(lines[i]); event && event->button == 0) return true;
            }
            return false;
        };
        ASSERT_TRUE(waitUntil([&] {
            if (motionLogged()) return true;
            perform({command(MessageType::moveCursor, cursorPayload(1, 0)),
                     command(MessageType::moveCursor, cursorPayload(-1, 0))});
            std::this_thread::sleep_for(kHandPause);
            return false;
        })) << eventLog();
    }

    // Where a click of `button` went, once it has arrived: its press and release, which
    // must be at one place; none when they are not. The window may log no motion for a
    // move that only just brought the pointer in, so the click is what shows the place.
    std::optional<std::pair<int, int>> clickedAt(int button) {
        const auto events = pointerUntilRelease(button);
        if (events.size() < 2) return std::nullopt;
        const Pointer& down = events[events.size() - 2];
        const Pointer& up = events.back();
        if (down != Pointer{button, true, up.x, up.y}) return std::nullopt;
        return std::pair{up.x, up.y};
    }

    std::string eventLog() const {
        std::string out;
        for (const auto& line : desktop->eventLines()) out += line + "\n";
        return out;
    }

    std::optional<HeadlessGnome> desktop;
    std::size_t marker = 0;
    test::TempDir dir;
    test::ManualSteadyClock clock;
    UserDefaults defaults{dir / "settings.json"};
    asio::io_context io;
    IoContextMainActor main{io};
    std::shared_ptr<RemoteDesktopSession> session;
    std::shared_ptr<LinuxPermissionProvider> permissions;
    std::shared_ptr<PortalInputInjector> injector;
    std::shared_ptr<KeyboardManager> keyboard;
};

TEST_F(WaylandCompositorTest, CommandsReachTheNativeWindowOnceTheUserShares) {
    EXPECT_FALSE(permissions->isAccessibilityTrusted());
    ASSERT_TRUE(permissions->requestAccessibility());
    ASSERT_TRUE(desktop->shareInRemoteDesktopDialog()) << desktop->logs();
    ASSERT_TRUE(waitUntil([&] { return permissions->isAccessibilityTrusted(); }))
        << static_cast<int>(permissions->accessibilityState().request) << "\n"
        << desktop->logs();
    // The window has the keyboard again once the dialog is gone.
    ASSERT_TRUE(desktop->waitForFocus(kWindowTitle)) << desktop->logs();
    marker = desktop->eventLines().size();

    perform({command(MessageType::nextSlide), command(MessageType::previousSlide)});
    EXPECT_EQ(
        logged(4, parseKey, true),
        (std::vector<Input>{{KEY_RIGHT, true, 0}, {KEY_RIGHT, false, 0}, {KEY_LEFT, true, 0}, {KEY_LEFT, false, 0}}));

    // Google Slides' start: Command+Shift+Return, as Control+Shift+Return; its stop: Escape.
    perform({command(MessageType::startSlideshow), command(MessageType::stopSlideshow)});
    const auto keys = logged(8, parseKey);
    ASSERT_EQ(keys.size(), 8u) << eventLog();
    const std::vector<std::pair<int, bool>> expected = {
        {KEY_LEFTCTRL, true},   {KEY_LEFTSHIFT, true}, {KEY_ENTER, true}, {KEY_ENTER, false},
        {KEY_LEFTSHIFT, false}, {KEY_LEFTCTRL, false}, {KEY_ESC, true},   {KEY_ESC, false}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(keys[i].code, expected[i].first) << i;
        EXPECT_EQ(keys[i].pressed, expected[i].second) << i;
    }
    EXPECT_NE(keys[2].modifiers, 0u) << "Return arrives with Control and Shift held";
    EXPECT_EQ(keys[6].modifiers, 0u) << "Escape arrives with nothing held";

    // The pointer. The first move homes to the corner, outside the window, and goes
    // relatively into it; where it lands depends on where mutter placed the window.
    perform({command(MessageType::moveCursor, cursorPayload(-100, -60))});
    waitForPointerInWindow();
    perform({command(MessageType::leftClick)});
    const auto start = clickedAt(BTN_LEFT);
    ASSERT_TRUE(start) << eventLog();
    // Within the gesture, moves are relative and 1:1, and a click goes where the pointer is.
    perform({command(MessageType::moveCursor, cursorPayload(30, 20)), command(MessageType::rightClick)});
    EXPECT_EQ(clickedAt(BTN_RIGHT), std::pair(start->first + 30, start->second + 20)) << eventLog();
    // After a pause the user may have moved the mouse: the next move homes again, and
    // lands where the injector meant it to.
    ASSERT_TRUE(desktop->movePointer(50, 50));
    const auto handMoved = desktop->waitForEventLine("motion", marker);
    ASSERT_TRUE(handMoved) << eventLog();
    marker = *handMoved + 1;
    clock.advance(PortalInputInjector::kGestureGap);
    perform({command(MessageType::moveCursor, cursorPayload(-5, -5))});
    waitForPointerInWindow();
    perform({command(MessageType::leftClick)});
    EXPECT_EQ(clickedAt(BTN_LEFT), std::pair(start->first + 25, start->second + 15)) << eventLog();
}

TEST_F(WaylandCompositorTest, ACancelledDialogLeavesThePermissionNotGranted) {
    ASSERT_TRUE(permissions->requestAccessibility());
    ASSERT_TRUE(desktop->cancelRemoteDesktopDialog()) << desktop->logs();
    ASSERT_TRUE(waitUntil([&] { return permissions->accessibilityState().request == AccessibilityRequest::refused; }))
        << static_cast<int>(permissions->accessibilityState().request) << "\n"
        << desktop->logs();
    EXPECT_FALSE(permissions->isAccessibilityTrusted());
}

}  // namespace
}  // namespace vt::platform
