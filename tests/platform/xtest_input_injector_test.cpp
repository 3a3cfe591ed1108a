#include "platform/linux/xtest_input_injector.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <bit>
#include <chrono>
#include <memory>
#include <thread>
#include <unistd.h>

#include "core/notification_center.h"
#include "core/user_defaults.h"
#include "platform/linux/linux_script_host.h"
#include "platform/linux/x11_display.h"
#include "presentation/clients/apple_script.h"
#include "presentation/clients/presentation_clients.h"
#include "presentation/keyboard_manager.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/shared_xvfb.h"
#include "us_key_expectations.h"

// X's headers define macros (None, Bool, Status) that clash with the ones above; they come last.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

namespace vt {
void PrintTo(const PointerPosition& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }
}  // namespace vt

namespace vt::platform {
namespace {

using namespace std::chrono_literals;

// What the recording window received.
struct Received {
    int type = 0;  // KeyPress, KeyRelease, ButtonPress, ButtonRelease, MotionNotify
    KeySym keysym = NoSymbol;
    unsigned keycode = 0;
    unsigned state = 0;
    unsigned button = 0;
    int x = 0;
    int y = 0;
    Time time = 0;
};

// A window over the whole screen that holds the input focus and records every
// key, button and motion event that reaches it.
class Recorder {
public:
    explicit Recorder(const std::string& display) : display_((prepareXlib(), XOpenDisplay(display.c_str()))) {
        if (!display_) return;
        const Window root = DefaultRootWindow(display_);
        XSetWindowAttributes attributes{};
        attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                                PointerMotionMask | StructureNotifyMask;
        window_ = XCreateWindow(display_, root, 0, 0, DisplayWidth(display_, 0), DisplayHeight(display_, 0), 0,
                                CopyFromParent, InputOutput, CopyFromParent, CWEventMask, &attributes);
        XMapRaised(display_, window_);
        XEvent event;
        do {
            XWindowEvent(display_, window_, StructureNotifyMask, &event);
        } while (event.type != MapNotify);
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        XSync(display_, True);  // drop anything from before
    }
    ~Recorder() {
        if (display_) XCloseDisplay(display_);
    }
    bool isOpen() const { return display_ != nullptr; }
    Display* display() const { return display_; }

    // Everything that arrived since the last call.
    std::vector<Received> take() {
        XSync(display_, False);
        std::vector<Received> out;
        while (XPending(display_) > 0) {
            XEvent e;
            XNextEvent(display_, &e);
            Received r;
            r.type = e.type;
            switch (e.type) {
                case KeyPress:
                case KeyRelease:
                    r.keycode = e.xkey.keycode;
                    r.keysym = XkbKeycodeToKeysym(display_, static_cast<::KeyCode>(e.xkey.keycode), 0, 0);
                    r.state = e.xkey.state;
                    r.time = e.xkey.time;
                    break;
                case ButtonPress:
                case ButtonRelease:
                    r.button = e.xbutton.button;
                    r.x = e.xbutton.x_root;
                    r.y = e.xbutton.y_root;
                    r.state = e.xbutton.state;
                    break;
                case MotionNotify:
                    r.x = e.xmotion.x_root;
                    r.y = e.xmotion.y_root;
                    break;
                default: continue;
            }
            out.push_back(r);
        }
        return out;
    }

    void warpPointer(int x, int y) {
        XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
        XSync(display_, False);
    }

    std::pair<int, int> pointer() {
        Window root = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rx, &ry, &wx, &wy, &mask);
        return {rx, ry};
    }

private:
    Display* display_;
    Window window_ = 0;
};

struct KeyStep {
    int type;
    KeySym keysym;
    friend bool operator==(const KeyStep&, const KeyStep&) = default;
};

void PrintTo(const KeyStep& s, std::ostream* os) {
    *os << (s.type == KeyPress ? "press " : "release ")
        << (XKeysymToString(s.keysym) ? XKeysymToString(s.keysym) : "?");
}

std::vector<KeyStep> keySteps(const std::vector<Received>& events) {
    std::vector<KeyStep> out;
    for (const auto& e : events) {
        if (e.type == KeyPress || e.type == KeyRelease) out.push_back({e.type, e.keysym});
    }
    return out;
}

// Modifiers pressed, then the key, then the key released and the modifiers in reverse.
std::vector<KeyStep> strokeWith(KeySym key, std::vector<KeySym> modifiers = {}) {
    std::vector<KeyStep> out;
    for (KeySym m : modifiers) out.push_back({KeyPress, m});
    out.push_back({KeyPress, key});
    out.push_back({KeyRelease, key});
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) out.push_back({KeyRelease, *it});
    return out;
}

Message command(MessageType type, std::optional<Bytes> payload = std::nullopt) {
    Message m;
    m.type = type;
    m.payload = std::move(payload);
    return m;
}

Bytes cursorPayload(double dx, double dy) {
    Bytes out;
    for (double v : {dx, dy}) {
        const auto bits = std::bit_cast<std::uint64_t>(v);
        for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(bits >> shift));
    }
    return out;
}

// Runs the commands as concurrent tasks on `io`, in this order, until all are done and
// the server has taken their input: a key stroke leaves without a wait for the server,
// and a round trip on the injector's connection comes back only after it.
void performAll(asio::io_context& io, KeyboardManager& manager, InputInjector& injector,
                std::initializer_list<Message> messages) {
    std::vector<std::future<void>> done;
    for (const auto& m : messages) done.push_back(asio::co_spawn(io, manager.perform(m), asio::use_future));
    io.restart();
    io.run();
    for (auto& f : done) f.get();
    injector.pointerLocation();
}

class XTestInputTest : public testing::Test {
protected:
    void SetUp() override {
        server_ = test::sharedXvfb();
        if (!server_) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(server_->isRunning()) << server_->error();
        recorder_ = std::make_unique<Recorder>(server_->displayName());
        ASSERT_TRUE(recorder_->isOpen());
        injector_ = XTestInputInjector::open(server_->displayName());
        ASSERT_NE(injector_, nullptr);
        defaults_ = std::make_unique<UserDefaults>(dir_ / "settings.json");
        manager_ = KeyboardManager::create(main_, injector_, *defaults_);
    }

    void TearDown() override {
        manager_.reset();
        injector_.reset();
        recorder_.reset();
    }

    void perform(std::initializer_list<Message> messages) { performAll(io_, *manager_, *injector_, messages); }

    test::XvfbServer* server_ = nullptr;
    test::TempDir dir_;
    asio::io_context io_;
    IoContextMainActor main_{io_};
    std::unique_ptr<Recorder> recorder_;
    std::shared_ptr<XTestInputInjector> injector_;
    std::unique_ptr<UserDefaults> defaults_;
    std::shared_ptr<KeyboardManager> manager_;
};

struct AppExpectation {
    PresenterAppType app;
    std::vector<std::pair<MessageType, std::vector<KeyStep>>> commands;
};

TEST_F(XTestInputTest, CommandsArriveAsKeysWithTheirModifiers) {
    const std::vector<KeySym> withCommand = {XK_Control_L};
    const std::vector<KeySym> commandOption = {XK_Control_L, XK_Alt_L};
    const std::vector<KeySym> commandShift = {XK_Control_L, XK_Shift_L};
    auto common = [](std::vector<std::pair<MessageType, std::vector<KeyStep>>> specific) {
        specific.push_back({MessageType::stopSlideshow, strokeWith(XK_Escape)});
        specific.push_back({MessageType::nextSlide, strokeWith(XK_Right)});
        specific.push_back({MessageType::previousSlide, strokeWith(XK_Left)});
        specific.push_back({MessageType::whiteScreen, strokeWith(XK_w)});
        specific.push_back({MessageType::blackScreen, strokeWith(XK_b)});
        auto first = strokeWith(XK_1);
        auto enter = strokeWith(XK_Return);
        first.insert(first.end(), enter.begin(), enter.end());
        specific.push_back({MessageType::firstSlide, first});
        return specific;
    };
    const std::vector<AppExpectation> apps = {
        {PresenterAppType::powerPoint,
         common({{MessageType::startSlideshow, strokeWith(XK_F5)},
                 {MessageType::startSlideshowFromCurrent, strokeWith(XK_Return, withCommand)},
                 {MessageType::toggleLaserpointer, strokeWith(XK_l, withCommand)}})},
        {PresenterAppType::keynote, common({{MessageType::startSlideshow, strokeWith(XK_p, commandOption)},
                                            {MessageType::startSlideshowFromCurrent, strokeWith(XK_p, commandOption)},
                                            {MessageType::toggleLaserpointer, strokeWith(XK_c)}})},
        {PresenterAppType::googleSlides,
         common({{MessageType::startSlideshow, strokeWith(XK_Return, commandShift)},
                 {MessageType::startSlideshowFromCurrent, strokeWith(XK_Return, withCommand)},
                 {MessageType::toggleLaserpointer, strokeWith(XK_l)}})},
    };
    const unsigned altMask = XkbKeysymToModifiers(recorder_->display(), XK_Alt_L);
    for (const auto& app : apps) {
        manager_->updateKeyboardEvents(app.app);
        for (const auto& [type, expected] : app.commands) {
            perform({command(type)});
            const auto events = recorder_->take();
            EXPECT_EQ(keySteps(events), expected) << caseName(app.app) << " " << static_cast<int>(type);
            // The key itself goes down with exactly the modifiers of its stroke held.
            for (const auto& e : events) {
                if (e.type != KeyPress || IsModifierKey(e.keysym)) continue;
                const bool wantControl = std::count(expected.begin(), expected.end(), KeyStep{KeyPress, XK_Control_L});
                const bool wantAlt = std::count(expected.begin(), expected.end(), KeyStep{KeyPress, XK_Alt_L});
                const bool wantShift = std::count(expected.begin(), expected.end(), KeyStep{KeyPress, XK_Shift_L});
                EXPECT_EQ((e.state & ControlMask) != 0, wantControl);
                EXPECT_EQ((e.state & altMask) != 0, wantAlt);
                EXPECT_EQ((e.state & ShiftMask) != 0, wantShift);
            }
        }
    }
}

TEST_F(XTestInputTest, JumpToSlideTypesDigitsAndReturnWithWaits) {
    perform({command(MessageType::jumpToSlide, Bytes{0x00, 0x0C}), command(MessageType::nextSlide)});
    const auto events = recorder_->take();
    std::vector<KeyStep> expected = strokeWith(XK_1);
    for (KeySym k : {XK_2, XK_Return, XK_Right}) {
        auto s = strokeWith(k);
        expected.insert(expected.end(), s.begin(), s.end());
    }
    ASSERT_EQ(keySteps(events), expected);
    // Server time is in milliseconds: each of the first six events is followed by a 30 ms wait.
    for (std::size_t i = 1; i < 6; ++i) {
        EXPECT_GE(events[i].time - events[i - 1].time, 25u) << i;
    }
}

TEST_F(XTestInputTest, PointerMovesAndClicksArriveWhereAsked) {
    recorder_->warpPointer(200, 150);
    recorder_->take();

    perform({command(MessageType::moveCursor, cursorPayload(10.0, 5.0))});  // right and down
    EXPECT_EQ(recorder_->pointer(), (std::pair{210, 155}));
    auto events = recorder_->take();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().type, MotionNotify);
    EXPECT_EQ(std::pair(events.back().x, events.back().y), (std::pair{210, 155}));

    perform({command(MessageType::leftClick), command(MessageType::rightClick)});
    events = recorder_->take();
    std::vector<std::tuple<int, unsigned, int, int>> buttons;
    for (const auto& e : events) {
        if (e.type == ButtonPress || e.type == ButtonRelease) buttons.emplace_back(e.type, e.button, e.x, e.y);
    }
    EXPECT_EQ(buttons, (std::vector<std::tuple<int, unsigned, int, int>>{{ButtonPress, 1u, 210, 155},
                                                                         {ButtonRelease, 1u, 210, 155},
                                                                         {ButtonPress, 3u, 210, 155},
                                                                         {ButtonRelease, 3u, 210, 155}}));

    // A move far past the edge ends at the edge.
    perform({command(MessageType::moveCursor, cursorPayload(1e12, -1e12))});
    EXPECT_EQ(recorder_->pointer(), (std::pair{1023, 0}));
}

TEST_F(XTestInputTest, SmallMovesAddUp) {
    recorder_->warpPointer(100, 100);
    for (int i = 0; i < 10; ++i) perform({command(MessageType::moveCursor, cursorPayload(0.4, -0.3))});
    EXPECT_EQ(recorder_->pointer(), (std::pair{104, 97}));
    // A pointer moved by someone else is read afresh.
    recorder_->warpPointer(50, 60);
    perform({command(MessageType::moveCursor, cursorPayload(1.0, 1.0))});
    EXPECT_EQ(recorder_->pointer(), (std::pair{51, 61}));
}

TEST_F(XTestInputTest, PointerLocationIsInEventSpaceLikeX) {
    recorder_->warpPointer(30, 68);
    const auto location = injector_->pointerLocation();
    EXPECT_EQ(location, (PointerPosition{30, 68}));
    const auto screen = injector_->mainScreenSize();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->width, 1024);
    EXPECT_EQ(screen->height, 768);
}

TEST_F(XTestInputTest, KeysAreLookedUpInTheCurrentLayout) {
    defaults_->setInteger("SelectedProfile", 1);
    manager_->reloadKeyboardEvents();
    Display* d = recorder_->display();
    EXPECT_EQ(injector_->keyCodeInCurrentLayout(LayoutKey::p), XKeysymToKeycode(d, XK_p));
    EXPECT_EQ(injector_->keyCodeInCurrentLayout(LayoutKey::returnKey), XKeysymToKeycode(d, XK_Return));

    // Move P to a spare key: the strokes are rebuilt from the new layout.
    int minKeyCode = 0, maxKeyCode = 0;
    XDisplayKeycodes(d, &minKeyCode, &maxKeyCode);
    const int oldP = XKeysymToKeycode(d, XK_p);
    int spare = 0;
    for (int k = maxKeyCode; k > minKeyCode && !spare; --k) {
        if (XkbKeycodeToKeysym(d, static_cast<::KeyCode>(k), 0, 0) == NoSymbol) spare = k;
    }
    ASSERT_NE(spare, 0);
    KeySym p = XK_p;
    KeySym q = XK_q;
    XChangeKeyboardMapping(d, oldP, 1, &q, 1);
    XChangeKeyboardMapping(d, spare, 1, &p, 1);
    XSync(d, False);

    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (manager_->startPresentation()->keyDown.keyCode != static_cast<KeyCode>(spare) &&
           std::chrono::steady_clock::now() < deadline) {
        io_.restart();
        io_.run_for(50ms);  // the layout notification reloads on the main actor; nothing else does
    }
    EXPECT_EQ(manager_->startPresentation()->keyDown.keyCode, static_cast<KeyCode>(spare));
    recorder_->take();
    perform({command(MessageType::startSlideshow)});
    bool sawSpare = false;
    for (const auto& e : recorder_->take()) sawSpare |= e.type == KeyPress && e.keycode == static_cast<unsigned>(spare);
    EXPECT_TRUE(sawSpare);

    KeySym none = NoSymbol;
    XChangeKeyboardMapping(d, spare, 1, &none, 1);
    XChangeKeyboardMapping(d, oldP, 1, &p, 1);
    XSync(d, False);
}

// In the application the watcher waits on the services' executor, not on a
// thread of its own; a layout change is noticed there just the same, and a
// closed injector stops waiting.
TEST_F(XTestInputTest, TheLayoutWatcherCanWaitOnAnExecutor) {
    manager_.reset();
    injector_.reset();  // its watcher thread would post the notification too
    asio::io_context watchIo;
    auto work = asio::make_work_guard(watchIo);
    std::thread watchThread([&] { watchIo.run(); });
    std::atomic<int> changes{0};
    const auto token =
        NotificationCenter::defaultCenter().addObserver(kKeyboardLayoutDidChangeNotification, [&] { ++changes; });
    auto watching = XTestInputInjector::open(server_->displayName(), {.executor = watchIo.get_executor()});
    ASSERT_NE(watching, nullptr);

    Display* d = recorder_->display();
    const int oldP = XKeysymToKeycode(d, XK_p);
    KeySym q = XK_q;
    KeySym p = XK_p;
    XChangeKeyboardMapping(d, oldP, 1, &q, 1);
    XSync(d, False);
    EXPECT_TRUE(test::waitUntil([&] { return changes.load() == 1; }));
    XChangeKeyboardMapping(d, oldP, 1, &p, 1);
    XSync(d, False);

    watching.reset();
    work.reset();
    watchThread.join();  // returns only once no wait is left on the context
    NotificationCenter::defaultCenter().removeObserver(token);
}

// Puts the whole core key mapping of a display back when it goes.
class KeyMappingGuard {
public:
    explicit KeyMappingGuard(Display* display) : display_(display) {
        XDisplayKeycodes(display, &min_, &max_);
        KeySym* map = XGetKeyboardMapping(display, static_cast<::KeyCode>(min_), count(), &perCode_);
        saved_.assign(map, map + count() * perCode_);
        XFree(map);
    }
    ~KeyMappingGuard() { apply(saved_); }
    KeyMappingGuard(const KeyMappingGuard&) = delete;
    KeyMappingGuard& operator=(const KeyMappingGuard&) = delete;

    // Takes `keysyms` out of the layout: no key types them any more.
    void remove(const std::vector<KeySym>& keysyms) {
        std::vector<KeySym> map = saved_;
        for (KeySym& k : map) {
            if (std::find(keysyms.begin(), keysyms.end(), k) != keysyms.end()) k = NoSymbol;
        }
        apply(map);
    }

private:
    int count() const { return max_ - min_ + 1; }
    void apply(std::vector<KeySym>& map) {
        XChangeKeyboardMapping(display_, min_, perCode_, map.data(), count());
        XSync(display_, False);
    }

    Display* display_;
    int min_ = 0;
    int max_ = 0;
    int perCode_ = 0;
    std::vector<KeySym> saved_;
};

TEST_F(XTestInputTest, KeysMissingFromTheLayoutUseTheUsPositions) {
    std::vector<LayoutKey> keys;
    std::vector<KeySym> keysyms;
    for (const auto& expected : test::kExpectedKeys) {
        keys.push_back(expected.key);
        keysyms.push_back(expected.keysym);
    }
    KeyMappingGuard mapping(recorder_->display());
    mapping.remove(keysyms);
    // Each look-up reads the mapping changes that have arrived.
    ASSERT_TRUE(test::waitUntil([&] {
        return std::none_of(keys.begin(), keys.end(),
                            [&](LayoutKey k) { return injector_->keyCodeInCurrentLayout(k).has_value(); });
    }));

    // Key codes of a standard PC keyboard, evdev numbering plus 8.
    manager_->updateKeyboardEvents(PresenterAppType::powerPoint);
    const std::vector<std::pair<const std::optional<KeyboardKeyPress>*, KeyCode>> strokes = {
        {&manager_->startPresentation(), 71}, {&manager_->startCurrentPresentation(), 36},
        {&manager_->laserpointer(), 46},      {&manager_->stopPresentation(), 9},
        {&manager_->nextSlide(), 114},        {&manager_->previousSlide(), 113},
        {&manager_->whiteScreen(), 25},       {&manager_->blackScreen(), 56},
    };
    for (std::size_t i = 0; i < strokes.size(); ++i) {
        ASSERT_TRUE(*strokes[i].first) << i;
        EXPECT_EQ((*strokes[i].first)->keyDown.keyCode, strokes[i].second) << i;
    }
    manager_->updateKeyboardEvents(PresenterAppType::keynote);
    EXPECT_EQ(manager_->startPresentation()->keyDown.keyCode, 33u);  // P
    EXPECT_EQ(manager_->laserpointer()->keyDown.keyCode, 54u);       // C

    // What arrives: every digit, typed as slide numbers 1234, 56789 and 0, and the first slide's 1 and Return.
    recorder_->take();
    perform({command(MessageType::jumpToSlide, Bytes{0x04, 0xD2}), command(MessageType::jumpToSlide, Bytes{0xDD, 0xD5}),
             command(MessageType::jumpToSlide, Bytes{0x00, 0x00}), command(MessageType::firstSlide)});
    std::vector<unsigned> pressed;
    for (const auto& e : recorder_->take()) {
        if (e.type == KeyPress) pressed.push_back(e.keycode);
    }
    EXPECT_EQ(pressed, (std::vector<unsigned>{10, 11, 12, 13, 36, 14, 15, 16, 17, 18, 36, 19, 36, 10, 36}));
}

TEST_F(XTestInputTest, AFailedRequestIsLoggedAndInputGoesOn) {
    test::LogCapture logs;
    // Key code 1 lies below every keyboard's range: the server refuses both requests.
    injector_->postKeyEvent(KeyEvent{1, true, 0});
    injector_->postKeyEvent(KeyEvent{1, false, 0});
    EXPECT_EQ(logs.withPrefix(AppLogLevel::error, LogChannel::general(),
                              "X11: Request failed; error=BadValue (integer parameter out of range for operation); "
                              "request=")
                  .size(),
              2u)
        << logs.dump();
    recorder_->take();
    perform({command(MessageType::nextSlide)});
    EXPECT_EQ(keySteps(recorder_->take()), strokeWith(XK_Right));
}

// A stroke leaves without a wait for the server's answer, and nothing else is called on
// the injector afterwards: its refusal is read and logged all the same, by the watcher
// on a thread of its own or on the executor given.
TEST_F(XTestInputTest, ARefusedStrokeIsLoggedWithoutAWait) {
    manager_.reset();
    injector_.reset();
    asio::io_context watchIo;
    auto work = asio::make_work_guard(watchIo);
    std::thread watchThread([&] { watchIo.run(); });
    const std::string refused =
        "X11: Request failed; error=BadValue (integer parameter out of range for operation); request=";
    for (const bool onExecutor : {false, true}) {
        test::LogCapture logs;
        XTestInputInjector::Options options;
        if (onExecutor) options.executor = watchIo.get_executor();
        auto injector = XTestInputInjector::open(server_->displayName(), options);
        ASSERT_NE(injector, nullptr);
        // Key code 1 lies below every keyboard's range: the server refuses press and release.
        injector->postKeyPress(KeyEvent{1, true, 0}, KeyEvent{1, false, 0});
        EXPECT_TRUE(test::waitUntil([&] {
            return logs.withPrefix(AppLogLevel::error, LogChannel::general(), refused).size() == 2;
        })) << onExecutor
            << logs.dump();
        // And the next stroke goes through.
        recorder_->take();
        const auto right = static_cast<KeyCode>(XKeysymToKeycode(recorder_->display(), XK_Right));
        injector->postKeyPress(KeyEvent{right, true, 0}, KeyEvent{right, false, 0});
        injector->pointerLocation();  // a round trip: the server has taken the stroke
        EXPECT_EQ(keySteps(recorder_->take()), strokeWith(XK_Right)) << onExecutor;
    }
    work.reset();
    watchThread.join();  // returns only once no wait is left on the context
}

// A keyboard manager on its own injector and main actor, for tests with a server of their own.
struct ManagerRig {
    explicit ManagerRig(std::shared_ptr<InputInjector> injector)
        : injector(injector),
          defaults(dir / "settings.json"),
          manager(KeyboardManager::create(main, injector, defaults)) {}
    void perform(std::initializer_list<Message> messages) { performAll(io, *manager, *injector, messages); }

    std::shared_ptr<InputInjector> injector;
    test::TempDir dir;
    asio::io_context io;
    IoContextMainActor main{io};
    UserDefaults defaults;
    std::shared_ptr<KeyboardManager> manager;
};

// Resizes the root window through RandR, as plugging in a monitor or choosing another resolution does.
void setRootSize(Display* display, int width, int height) {
    const Window root = DefaultRootWindow(display);
    // A smaller root must not hold an output bigger than itself: switch the outputs off first.
    XRRScreenResources* resources = XRRGetScreenResources(display, root);
    for (int i = 0; i < resources->ncrtc; ++i) {
        XRRSetCrtcConfig(display, resources, resources->crtcs[i], CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
    }
    XRRFreeScreenResources(resources);
    XRRSetScreenSize(display, root, width, height, width / 4, height / 4);
    XSync(display, False);
}

TEST(XTestScreenChangeTest, MovesFollowTheRootSize) {
    if (!test::XvfbServer::isInstalled()) GTEST_SKIP() << "Xvfb is not installed";
    test::XvfbServer server(1280, 1024);  // the largest size RandR may set
    ASSERT_TRUE(server.isRunning()) << server.error();
    Recorder control(server.displayName());
    ASSERT_TRUE(control.isOpen());
    setRootSize(control.display(), 800, 600);
    auto injector = XTestInputInjector::open(server.displayName());
    ASSERT_NE(injector, nullptr);
    ManagerRig rig(injector);
    ASSERT_EQ(injector->mainScreenSize()->width, 800);

    setRootSize(control.display(), 1280, 1024);
    control.warpPointer(700, 500);
    rig.perform({command(MessageType::moveCursor, cursorPayload(500, 450))});
    EXPECT_EQ(control.pointer(), (std::pair{1200, 950}));
    EXPECT_EQ(injector->pointerLocation(), (PointerPosition{1200, 950}));
    EXPECT_EQ(injector->mainScreenSize()->width, 1280);
    EXPECT_EQ(injector->mainScreenSize()->height, 1024);

    // And back: the far edge is the new one.
    setRootSize(control.display(), 800, 600);
    rig.perform({command(MessageType::moveCursor, cursorPayload(1e6, -1e6))});
    EXPECT_EQ(control.pointer(), (std::pair{799, 0}));
    EXPECT_EQ(injector->mainScreenSize()->height, 600);
}

TEST(XTestServerLossTest, LosingTheServerDropsInputUntilItIsBack) {
    if (!test::XvfbServer::isInstalled()) GTEST_SKIP() << "Xvfb is not installed";
    // A display number of its own, so that no other test's server takes it over while it is down.
    std::unique_ptr<test::XvfbServer> server;
    for (int i = 0; i < 20 && !(server && server->isRunning()); ++i) {
        server = std::make_unique<test::XvfbServer>(800, 600, 400 + (::getpid() + i * 37) % 500);
    }
    ASSERT_TRUE(server->isRunning()) << server->error();
    auto injector = XTestInputInjector::open(server->displayName(), {.reconnectInterval = std::chrono::seconds(0)});
    ASSERT_NE(injector, nullptr);
    ManagerRig rig(injector);
    test::LogCapture logs;
    const auto& general = LogChannel::general();

    server->stop();
    rig.perform({command(MessageType::moveCursor, cursorPayload(5, 5))});
    const std::string lost = "X11: Lost the connection to display " + server->displayName();
    EXPECT_EQ(logs.countExact(AppLogLevel::error, general, lost), 1u) << logs.dump();
    EXPECT_TRUE(logs.hasExact(AppLogLevel::error, general,
                              "KeyboardManager: Failed to perform cursor move: Failed to get screen height from "
                              "NSScreen.main"))
        << logs.dump();
    EXPECT_FALSE(injector->isConnected());
    injector->postMouseEvent(MouseEvent{});
    injector->postKeyEvent(KeyEvent{36, true, 0});
    EXPECT_TRUE(logs.hasExact(AppLogLevel::warning, general,
                              "XTestInputInjector: Dropped a mouse event; not connected to the X display"))
        << logs.dump();
    EXPECT_TRUE(logs.hasExact(AppLogLevel::debug, general,
                              "XTestInputInjector: Dropped a key event; not connected to the X display"))
        << logs.dump();

    // A server on the same display again: the next use opens it.
    if (!server->restart()) GTEST_SKIP() << "no second server on the same display: " << server->error();
    Recorder control(server->displayName());
    ASSERT_TRUE(control.isOpen());
    control.warpPointer(100, 100);
    EXPECT_TRUE(injector->isConnected());
    EXPECT_TRUE(logs.hasExact(AppLogLevel::information, general,
                              "XTestInputInjector: Connected to display " + server->displayName() + " again"))
        << logs.dump();
    rig.perform({command(MessageType::moveCursor, cursorPayload(10, 20))});
    EXPECT_EQ(control.pointer(), (std::pair{110, 120}));
}

// Each key is looked up by its symbol, falls back to its US position, and goes
// down inside the modifiers at their PC places, as before the keys had one table.
TEST_F(XTestInputTest, EveryKeyKeepsItsSymbolAndUsPosition) {
    const auto allModifiers = modifier_flags::command | modifier_flags::option | modifier_flags::shift;
    recorder_->take();
    for (const auto& expected : test::kExpectedKeys) {
        SCOPED_TRACE(XKeysymToString(expected.keysym));
        // Xvfb's layout is the US one: the key that types the symbol is the one at the US position.
        EXPECT_EQ(XKeysymToKeycode(recorder_->display(), expected.keysym), expected.xKeyCode);
        EXPECT_EQ(injector_->keyCodeInCurrentLayout(expected.key), KeyCode{expected.xKeyCode});
        EXPECT_EQ(injector_->keyCodeAtUsPosition(expected.key), KeyCode{expected.xKeyCode});

        injector_->postKeyEvent(KeyEvent{expected.xKeyCode, true, allModifiers});
        injector_->postKeyEvent(KeyEvent{expected.xKeyCode, false, 0});
        std::vector<std::pair<int, unsigned>> steps;
        for (const auto& e : recorder_->take()) {
            if (e.type == KeyPress || e.type == KeyRelease) steps.emplace_back(e.type, e.keycode);
        }
        const auto [control, alt, shift] = test::kXModifierKeyCodes;
        EXPECT_EQ(steps, (std::vector<std::pair<int, unsigned>>{{KeyPress, control},
                                                                {KeyPress, alt},
                                                                {KeyPress, shift},
                                                                {KeyPress, expected.xKeyCode},
                                                                {KeyRelease, expected.xKeyCode},
                                                                {KeyRelease, shift},
                                                                {KeyRelease, alt},
                                                                {KeyRelease, control}}));
    }
}

TEST(XTestOpenTest, NoDisplayGivesNoInjector) {
    EXPECT_EQ(XTestInputInjector::open(":65000"), nullptr);
    EXPECT_FALSE(XTestInputInjector::isAvailable(":65000"));
}

// ---- The script host on Linux ----

TEST(LinuxScriptHostTest, PresenterApplicationsAreNotInstalled) {
    auto engine = std::make_shared<LinuxScriptEngine>();
    auto workspace = std::make_shared<LinuxWorkspace>();
    EXPECT_EQ(workspace->urlForApplication("com.microsoft.Powerpoint"), std::nullopt);
    EXPECT_GE(workspace->attachedScreenCount(), 1);

    PresentationClients clients(engine, workspace, nullptr);
    for (auto app : {PresenterAppType::powerPoint, PresenterAppType::keynote}) {
        try {
            clients.client(app).fetchPresentationState();
            ADD_FAILURE() << "fetch succeeded";
        } catch (const AppleScriptError& e) {
            EXPECT_EQ(e.kind(), AppleScriptError::Kind::applicationNotInstalled);
            EXPECT_EQ(e.appType(), app);
        }
    }
    EXPECT_EQ(clients.client(PresenterAppType::googleSlides).fetchPresentationState()->status,
              PresentationState::googleSlides);

    // A script that gets as far as the host fails plainly, never as a missing permission.
    try {
        clients.client(PresenterAppType::powerPoint).startSlideshow();
        ADD_FAILURE() << "start succeeded";
    } catch (const AppleScriptError& e) {
        EXPECT_EQ(e.kind(), AppleScriptError::Kind::executionFailed);
    }
}

TEST(LinuxScriptHostTest, CountsScreensOfTheDisplay) {
    if (!test::XvfbServer::isInstalled()) GTEST_SKIP() << "Xvfb is not installed";
    test::XvfbServer server(800, 600);
    ASSERT_TRUE(server.isRunning()) << server.error();
    const char* previous = std::getenv("DISPLAY");
    const std::string saved = previous ? previous : "";
    ::setenv("DISPLAY", server.displayName().c_str(), 1);
    EXPECT_EQ(LinuxWorkspace().attachedScreenCount(), 1);

    // A second monitor on the right half of the screen.
    Recorder control(server.displayName());
    ASSERT_TRUE(control.isOpen());
    Display* d = control.display();
    XRRMonitorInfo* monitor = XRRAllocateMonitor(d, 0);
    monitor->name = XInternAtom(d, "SECOND", False);
    monitor->x = 400;
    monitor->width = 400;
    monitor->height = 600;
    monitor->mwidth = 100;
    monitor->mheight = 150;
    XRRSetMonitor(d, DefaultRootWindow(d), monitor);
    XRRFreeMonitors(monitor);
    XSync(d, False);
    EXPECT_EQ(LinuxWorkspace().attachedScreenCount(), 2);
    ::unsetenv("DISPLAY");
    EXPECT_EQ(LinuxWorkspace().attachedScreenCount(), 1);  // no display: one screen
    if (previous) ::setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
}  // namespace vt::platform
