/*
 * Checks that presenter messages become the right key and mouse events for the chosen presentation
 * application. The fixture stores a profile in its settings, builds a KeyboardManager around a
 * fake injector, and runs each message as a coroutine on one io_context that also carries the main
 * actor. Nothing queued there executes until that loop runs, so a test performs its messages and
 * then compares the recorded events and log lines. Table tests cover plain strokes and slide
 * numbers; others cover layout changes, pointer limits, waits between keys and the shared
 * instance.
 */
#include "presentation/keyboard_manager.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <cmath>
#include <limits>

#include "core/notification_center.h"
#include "support/cursor_payload.h"
#include "support/fake_input_injector.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace vt {

// gtest finds this overload by argument-dependent lookup, so it has to sit in vt beside KeyEvent;
// inside the unnamed namespace below it would not be found. std::dec puts the stream back, so
// later numbers are not printed in hex.
void PrintTo(const KeyEvent& e, std::ostream* os) {
    *os << "{0x" << std::hex << e.keyCode << (e.isDown ? " down" : " up") << " flags 0x" << e.flags << std::dec << "}";
}

namespace {

using namespace std::chrono_literals;
using test::cursorPayload;
using test::FakeInputInjector;

constexpr std::uint64_t kCommand = modifier_flags::command;
constexpr std::uint64_t kOption = modifier_flags::option;
constexpr std::uint64_t kShift = modifier_flags::shift;

Message message(MessageType type, std::optional<Bytes> payload = std::nullopt) {
    Message m;
    m.type = type;
    m.payload = std::move(payload);
    return m;
}

// A stroke is a key down followed by a key up. The flags go on the down event only; the up event
// is expected with 0.
std::vector<KeyEvent> stroke(KeyCode code, std::uint64_t flags = 0) {
    return {KeyEvent{code, true, flags}, KeyEvent{code, false, 0}};
}

std::vector<KeyEvent> concat(std::initializer_list<std::vector<KeyEvent>> parts) {
    std::vector<KeyEvent> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class KeyboardManagerTest : public testing::Test {
protected:
    KeyboardManagerTest()
        : defaults(dir / "settings.json"), main(io), injector(std::make_shared<FakeInputInjector>()) {}

    // The profile is written before create because the manager loads its keyboard events while it
    // is being made. A second call replaces the manager held by the fixture.
    std::shared_ptr<KeyboardManager> make(PresenterAppType type, std::chrono::milliseconds delay = 30ms) {
        defaults.setInteger("SelectedProfile", static_cast<int>(type));
        manager = KeyboardManager::create(main, injector, defaults, KeyboardManager::Options{delay});
        return manager;
    }

    // Runs the commands as concurrent tasks, in this order, until all are done.
    void perform(std::initializer_list<Message> messages) {
        // co_spawn only queues the tasks here, since nobody runs io yet. That makes their start
        // order the order of the list.
        std::vector<std::future<void>> done;
        for (const auto& m : messages) done.push_back(asio::co_spawn(io, manager->perform(m), asio::use_future));
        // A previous run leaves the io_context stopped when its work runs out, and without restart
        // the next run would return at once.
        io.restart();
        io.run();
        for (auto& f : done) f.get();
    }

    test::TempDir dir;
    UserDefaults defaults;
    asio::io_context io;
    IoContextMainActor main;
    std::shared_ptr<FakeInputInjector> injector;
    std::shared_ptr<KeyboardManager> manager;
    test::LogCapture logs;
};

struct StrokeCase {
    PresenterAppType app;
    MessageType command;
    KeyCode code;
    std::uint64_t flags;
};

void PrintTo(const StrokeCase& c, std::ostream* os) { *os << caseName(c.app) << " " << static_cast<int>(c.command); }

class KeyboardStrokeTableTest : public KeyboardManagerTest, public testing::WithParamInterface<StrokeCase> {};

TEST_P(KeyboardStrokeTableTest, CommandPostsItsStroke) {
    const auto& c = GetParam();
    make(c.app);
    perform({message(c.command)});
    EXPECT_EQ(injector->keyEvents(), stroke(c.code, c.flags));
}

// Start and laser pointer strokes are listed by hand for each application: 9 rows. Keynote has one
// stroke for both start commands. The other five commands are the same everywhere and are added
// once for each application, 15 rows, which makes 24.
std::vector<StrokeCase> strokeCases() {
    using enum MessageType;
    std::vector<StrokeCase> cases = {
        {PresenterAppType::powerPoint, startSlideshow, 0x60, 0},
        {PresenterAppType::powerPoint, startSlideshowFromCurrent, 0x24, kCommand},
        {PresenterAppType::powerPoint, toggleLaserpointer, 0x25, kCommand},
        {PresenterAppType::keynote, startSlideshow, 0x23, kCommand | kOption},
        {PresenterAppType::keynote, startSlideshowFromCurrent, 0x23, kCommand | kOption},
        {PresenterAppType::keynote, toggleLaserpointer, 0x08, 0},
        {PresenterAppType::googleSlides, startSlideshow, 0x24, kCommand | kShift},
        {PresenterAppType::googleSlides, startSlideshowFromCurrent, 0x24, kCommand},
        {PresenterAppType::googleSlides, toggleLaserpointer, 0x25, 0},
    };
    for (auto app : {PresenterAppType::powerPoint, PresenterAppType::keynote, PresenterAppType::googleSlides}) {
        cases.push_back({app, stopSlideshow, 0x35, 0});
        cases.push_back({app, nextSlide, 0x7C, 0});
        cases.push_back({app, previousSlide, 0x7B, 0});
        cases.push_back({app, whiteScreen, 0x0D, 0});
        cases.push_back({app, blackScreen, 0x0B, 0});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(AllApplications, KeyboardStrokeTableTest, testing::ValuesIn(strokeCases()));

TEST_F(KeyboardManagerTest, FirstSlideTypesOneAndReturnWithoutPause) {
    make(PresenterAppType::keynote);
    perform({message(MessageType::firstSlide)});
    EXPECT_EQ(injector->keyEvents(), concat({stroke(0x12), stroke(0x24)}));
}

TEST_F(KeyboardManagerTest, StoredProfileChoosesTheTable) {
    // 1 selects Keynote and 2 Google Slides. 7 and -1 are expected to end on 0x60, the PowerPoint
    // start key. Each round begins on PowerPoint, so 0x23 and 0x24 can appear only if
    // reloadKeyboardEvents reads the stored value again.
    for (auto [stored, expectedCode] :
         {std::pair{1LL, KeyCode{0x23}}, {2LL, KeyCode{0x24}}, {7LL, KeyCode{0x60}}, {-1LL, KeyCode{0x60}}}) {
        make(PresenterAppType::powerPoint);
        defaults.setInteger("SelectedProfile", stored);
        manager->reloadKeyboardEvents();
        ASSERT_TRUE(manager->startPresentation());
        EXPECT_EQ(manager->startPresentation()->keyDown.keyCode, expectedCode) << stored;
    }
}

TEST_F(KeyboardManagerTest, LogsConstructionAndEachRebuild) {
    make(PresenterAppType::googleSlides);
    manager->updateKeyboardEvents(PresenterAppType::keynote);
    // The first two lines come from make: creation loads the stored profile, here 2. The third
    // comes from the explicit update to Keynote, 1.
    const std::vector<std::string> expected = {"KeyboardManager: Initialising; loading keyboard events",
                                               "KeyboardManager: Updating keyboard events to presenter app type 2",
                                               "KeyboardManager: Updating keyboard events to presenter app type 1"};
    EXPECT_EQ(logs.texts(), expected);
    for (const auto& text : expected) {
        EXPECT_TRUE(logs.hasExact(AppLogLevel::information, LogChannel::general(), text)) << logs.dump();
    }
}

TEST_F(KeyboardManagerTest, KeysComeFromTheCurrentLayoutWithUsPositionsAsFallback) {
    // The layout is set before make because the strokes are built at creation. Both Keynote start
    // strokes use the p key, so 0x99 takes the place of 0x23 in each, and the modifiers stay on
    // the down event.
    injector->setLayoutKey(LayoutKey::p, 0x99);
    make(PresenterAppType::keynote);
    EXPECT_EQ(manager->startPresentation(), (KeyboardKeyPress{{0x99, true, kCommand | kOption}, {0x99, false, 0}}));
    EXPECT_EQ(manager->startCurrentPresentation()->keyDown.keyCode, 0x99u);
    EXPECT_EQ(manager->nextSlide()->keyDown.keyCode, 0x7Cu);  // the layout has no opinion: US position
}

TEST_F(KeyboardManagerTest, LayoutChangeRebuildsTheStrokes) {
    make(PresenterAppType::keynote);
    injector->setLayoutKey(LayoutKey::p, 0x42);
    // The rebuild is checked only after the loop has run, so the handler may queue its work on the
    // main actor. The key set after make, 0x42, shows up only through such a rebuild.
    NotificationCenter::defaultCenter().post(kKeyboardLayoutDidChangeNotification);
    io.restart();
    io.run();
    EXPECT_EQ(manager->startPresentation()->keyDown.keyCode, 0x42u);

    // A manager that is gone ignores later changes.
    std::weak_ptr<KeyboardManager> weak = manager;
    // This drops the fixture's reference. Expiry then shows that neither the notification
    // subscription nor a finished task keeps the manager alive.
    manager.reset();
    EXPECT_TRUE(weak.expired());
    NotificationCenter::defaultCenter().post(kKeyboardLayoutDidChangeNotification);
    io.restart();
    io.run();
}

TEST_F(KeyboardManagerTest, StrokeThatCannotBeMadeIsLeftOut) {
    // The keys are broken before make, when the strokes are built. First slide normally types 0x12
    // and 0x24; with 0x12 unavailable only Return is left, while next slide has no stroke at all.
    injector->breakKeyCode(0x12);  // digit 1
    injector->breakKeyCode(0x7C);  // right arrow
    make(PresenterAppType::powerPoint);
    EXPECT_FALSE(manager->nextSlide());
    EXPECT_EQ(manager->firstSlideKeyPresses().size(), 1u);
    logs.clear();
    perform({message(MessageType::nextSlide), message(MessageType::firstSlide)});
    EXPECT_EQ(injector->keyEvents(), stroke(0x24));
    EXPECT_TRUE(logs.entries().empty()) << logs.dump();
}

TEST_F(KeyboardManagerTest, NonCommandMessagesDoNothing) {
    make(PresenterAppType::powerPoint);
    logs.clear();
    perform({message(MessageType::keepAlive), message(MessageType::slideImage, Bytes{1, 2, 3}),
             message(MessageType::connect)});
    EXPECT_TRUE(injector->posted().empty());
    EXPECT_TRUE(logs.entries().empty());
}

// ---- Pointer ----

TEST_F(KeyboardManagerTest, CursorMoveIsRelativeWithYDownward) {
    make(PresenterAppType::powerPoint);
    injector->setScreen(ScreenSize{1440, 900});
    injector->setPointer({100, 200});  // 200 points below the top
    perform({message(MessageType::moveCursor, cursorPayload(1.0, 0.0)),
             message(MessageType::moveCursor, cursorPayload(0.0, 10.0)),
             message(MessageType::moveCursor, cursorPayload(-2.5, -3.0, 4))});  // bytes past 16 are ignored
    // Each move is reckoned from the pointer the fake reports, which stays at (100, 200) since
    // posting does not change it. So the results do not add up: 100 + 1 = 101, then 200 + 10 = 210
    // with x back at 100, then 100 - 2.5 = 97.5 and 200 - 3 = 197.
    EXPECT_EQ(injector->mouseEvents(),
              (std::vector<MouseEvent>{{MouseEventType::mouseMoved, {101, 200}, MouseButton::left, 0},
                                       {MouseEventType::mouseMoved, {100, 210}, MouseButton::left, 0},
                                       {MouseEventType::mouseMoved, {97.5, 197}, MouseButton::left, 0}}));
}

TEST_F(KeyboardManagerTest, ShortCursorPayloadIsIgnoredWithAWarning) {
    make(PresenterAppType::powerPoint);
    Bytes fifteen = cursorPayload(1, 1);
    fifteen.pop_back();
    perform({message(MessageType::moveCursor, fifteen), message(MessageType::moveCursor)});
    EXPECT_TRUE(injector->posted().empty());
    for (const char* text : {"KeyboardManager: Ignoring cursor move; payload=15 bytes; expected=16",
                             "KeyboardManager: Ignoring cursor move; payload=0 bytes; expected=16"}) {
        EXPECT_EQ(logs.countExact(AppLogLevel::warning, LogChannel::general(), text), 1u) << logs.dump();
    }
}

TEST_F(KeyboardManagerTest, NonFiniteCursorMoveIsIgnoredAndHugeOnesAreClamped) {
    make(PresenterAppType::powerPoint);
    injector->setScreen(ScreenSize{1440, 900});
    injector->setPointer({100, 200});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // One non-finite coordinate is enough to reject the move, whichever axis it is on. Each
    // rejected message writes its own warning, hence the count of 2.
    perform({message(MessageType::moveCursor, cursorPayload(nan, 0)),
             message(MessageType::moveCursor, cursorPayload(0, -inf))});
    EXPECT_TRUE(injector->posted().empty());
    EXPECT_EQ(logs.countExact(AppLogLevel::warning, LogChannel::general(),
                              "KeyboardManager: Ignoring cursor move; delta is not a finite number"),
              2u);

    perform({message(MessageType::moveCursor, cursorPayload(1e300, -1e300)),
             message(MessageType::moveCursor, cursorPayload(-1e300, 1e300))});
    const auto moves = injector->mouseEvents();
    ASSERT_EQ(moves.size(), 2u);
    // Positions are held within the screen, whose last points are 1440 - 1 = 1439 and 900 - 1 =
    // 899. The first move runs off to the right and the top, giving (1439, 0); the second runs off
    // to the left and the bottom, giving (0, 899).
    EXPECT_EQ(moves[0].position, (PointerPosition{1439, 0}));
    EXPECT_EQ(moves[1].position, (PointerPosition{0, 899}));
}

TEST_F(KeyboardManagerTest, ClicksArriveAtThePointer) {
    make(PresenterAppType::powerPoint);
    injector->setScreen(ScreenSize{1440, 900});
    injector->setPointer({300, 300});
    perform({message(MessageType::leftClick), message(MessageType::rightClick)});
    const PointerPosition at{300, 300};
    EXPECT_EQ(injector->mouseEvents(),
              (std::vector<MouseEvent>{{MouseEventType::leftMouseDown, at, MouseButton::left, 0},
                                       {MouseEventType::leftMouseUp, at, MouseButton::left, 0},
                                       {MouseEventType::rightMouseDown, at, MouseButton::right, 0},
                                       {MouseEventType::rightMouseUp, at, MouseButton::right, 0}}));
}

TEST_F(KeyboardManagerTest, WithoutScreenPointerCommandsLogAndPostNothing) {
    make(PresenterAppType::powerPoint);
    // Without a screen height no position can be worked out, so each of the three commands ends in
    // an error line naming it, and the failure does not reach perform as an exception.
    injector->setScreen(std::nullopt);
    perform({message(MessageType::moveCursor, cursorPayload(1, 1)), message(MessageType::leftClick),
             message(MessageType::rightClick)});
    EXPECT_TRUE(injector->posted().empty());
    for (const char* text :
         {"KeyboardManager: Failed to perform cursor move: Failed to get screen height from NSScreen.main",
          "KeyboardManager: Failed to perform left click: Failed to get screen height from NSScreen.main",
          "KeyboardManager: Failed to perform right click: Failed to get screen height from NSScreen.main"}) {
        EXPECT_EQ(logs.countExact(AppLogLevel::error, LogChannel::general(), text), 1u) << logs.dump();
    }
}

// ---- Slide numbers ----

struct JumpCase {
    const char* name;
    Bytes payload;
    std::vector<KeyCode> keys;
};

void PrintTo(const JumpCase& c, std::ostream* os) { *os << c.name; }

class JumpToSlideTest : public KeyboardManagerTest, public testing::WithParamInterface<JumpCase> {};

TEST_P(JumpToSlideTest, TypesTheDigitsAndReturn) {
    make(PresenterAppType::powerPoint, 0ms);
    perform({message(MessageType::jumpToSlide, GetParam().payload)});
    std::vector<KeyEvent> expected;
    for (KeyCode k : GetParam().keys) {
        const auto s = stroke(k);
        expected.insert(expected.end(), s.begin(), s.end());
    }
    EXPECT_EQ(injector->keyEvents(), expected);
}

// The slide number is two bytes, high byte first: {0x04, 0xD2} is 4 * 256 + 210 = 1234, and {0x1A,
// 0x85} is 26 * 256 + 133 = 6789. Bytes after the second are ignored, zero still types one digit,
// and 65535 is the upper limit. Together the cases use all ten digits, whose key codes do not run
// in order: 5 is 0x17 and 6 is 0x16.
INSTANTIATE_TEST_SUITE_P(Numbers, JumpToSlideTest,
                         testing::Values(JumpCase{"Twelve", {0x00, 0x0C}, {0x12, 0x13, 0x24}},
                                         JumpCase{"Zero", {0x00, 0x00}, {0x1D, 0x24}},
                                         JumpCase{"FiveWithExtraByte", {0x00, 0x05, 0xFF}, {0x17, 0x24}},
                                         JumpCase{"OneTwoThreeFour", {0x04, 0xD2}, {0x12, 0x13, 0x14, 0x15, 0x24}},
                                         JumpCase{"Largest", {0xFF, 0xFF}, {0x16, 0x17, 0x17, 0x14, 0x17, 0x24}},
                                         JumpCase{"SixSevenEightNine", {0x1A, 0x85}, {0x16, 0x1A, 0x1C, 0x19, 0x24}}),
                         [](const testing::TestParamInfo<JumpCase>& info) { return std::string(info.param.name); });

TEST_F(KeyboardManagerTest, ShortJumpPayloadIsIgnoredWithAWarning) {
    make(PresenterAppType::powerPoint);
    perform({message(MessageType::jumpToSlide, Bytes{0x05}), message(MessageType::jumpToSlide)});
    EXPECT_TRUE(injector->posted().empty());
    const std::string prefix = "KeyboardManager: Ignoring jump to slide; failed to parse slide number; payload=";
    for (const char* size : {"1", "0"}) {
        EXPECT_EQ(logs.countExact(AppLogLevel::warning, LogChannel::general(), prefix + size + " bytes"), 1u)
            << logs.dump();
    }
}

TEST_F(KeyboardManagerTest, SlideNumberKeysAreSeparatedByTheWait) {
    make(PresenterAppType::powerPoint);  // the real 30 ms
    perform({message(MessageType::jumpToSlide, Bytes{0x00, 0x0C})});
    const auto posted = injector->posted();
    // 12 gives two digits and Return, each a down and an up, so 6 events. The wait is checked
    // between every neighbouring pair, including the down and up of one key.
    ASSERT_EQ(posted.size(), 6u);
    for (std::size_t i = 1; i < posted.size(); ++i) {
        EXPECT_GE(posted[i].at - posted[i - 1].at, 25ms) << i;  // only a lower bound: CI machines are slow
    }
}

// Commands run one after another: nothing of a later command lands between the
// digits of a slide number, yet the main actor is free during the waits and runs other work there.
TEST_F(KeyboardManagerTest, CommandsWaitForASlideNumberToFinish) {
    make(PresenterAppType::powerPoint, 20ms);
    // When the number's first key goes down, other work is queued on the main actor.
    std::optional<std::size_t> postedWhenOtherWorkRan;
    // The hook has to be in place before perform. On the first posted event it queues a task on
    // the main actor, and that task notes how many events exist when it gets its turn.
    injector->onPost([&](std::size_t postedCount) {
        if (postedCount == 1) main.post([&] { postedWhenOtherWorkRan = injector->posted().size(); });
    });
    perform({message(MessageType::jumpToSlide, Bytes{0x00, 0x2A}), message(MessageType::nextSlide),
             message(MessageType::firstSlide)});
    // 0x2A is 42, so the number takes 4, 2 and Return, six events, before the stroke of next slide
    // and the two of first slide.
    EXPECT_EQ(injector->keyEvents(),
              concat({stroke(0x15), stroke(0x13), stroke(0x24), stroke(0x7C), stroke(0x12), stroke(0x24)}));
    ASSERT_TRUE(postedWhenOtherWorkRan);
    EXPECT_LT(*postedWhenOtherWorkRan, 6u);  // it ran before the number's last key, not after the whole number
}

TEST(KeyboardManagerSharedTest, SharedInstanceIsMadeOnFirstUse) {
    // The instance lives for the process, so everything it uses must too.
    static test::TempDir* const dir = new test::TempDir;
    static UserDefaults* const defaults = new UserDefaults(*dir / "settings.json");
    static asio::io_context* const io = new asio::io_context;
    static IoContextMainActor* const main = new IoContextMainActor(*io);
    // This holds only while no other test in the same process calls configureShared earlier.
    EXPECT_EQ(KeyboardManager::shared(), nullptr);  // nothing configured yet in this process
    KeyboardManager::configureShared(*main, std::make_shared<FakeInputInjector>(), *defaults);
    const auto first = KeyboardManager::shared();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(KeyboardManager::shared(), first);
}

}  // namespace
}  // namespace vt
