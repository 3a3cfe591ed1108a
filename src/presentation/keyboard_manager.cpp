#include "presentation/keyboard_manager.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <mutex>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include "core/async/task.h"
#include "core/bytes.h"
#include "core/log.h"
#include "core/setting_keys.h"

namespace vt {
namespace {

// A key and the modifiers pressed with it. The injector finds the key in the
// current layout, or else at its US position.
struct StrokeSpec {
    LayoutKey key;
    std::uint64_t flags;
};

constexpr StrokeSpec kReturn{LayoutKey::returnKey, 0};

// startPresentation, startCurrentPresentation, laserpointer for each presenter application.
struct AppStrokes {
    StrokeSpec start;
    StrokeSpec startCurrent;
    StrokeSpec laserpointer;
};
constexpr AppStrokes kPowerPointStrokes{
    {LayoutKey::f5, 0},
    {LayoutKey::returnKey, modifier_flags::command},
    {LayoutKey::l, modifier_flags::command},
};
constexpr AppStrokes kKeynoteStrokes{
    {LayoutKey::p, modifier_flags::command | modifier_flags::option},
    {LayoutKey::p, modifier_flags::command | modifier_flags::option},
    {LayoutKey::c, 0},
};
constexpr AppStrokes kGoogleSlidesStrokes{
    {LayoutKey::returnKey, modifier_flags::command | modifier_flags::shift},
    {LayoutKey::returnKey, modifier_flags::command},
    {LayoutKey::l, 0},
};

constexpr StrokeSpec kStop{LayoutKey::escape, 0};
constexpr StrokeSpec kNext{LayoutKey::rightArrow, 0};
constexpr StrokeSpec kPrevious{LayoutKey::leftArrow, 0};
constexpr StrokeSpec kWhite{LayoutKey::w, 0};
constexpr StrokeSpec kBlack{LayoutKey::b, 0};
constexpr StrokeSpec kDigitOne{LayoutKey::digit1, 0};

// Digits 0-9 in order.
constexpr LayoutKey kDigits[10] = {
    LayoutKey::digit0, LayoutKey::digit1, LayoutKey::digit2, LayoutKey::digit3, LayoutKey::digit4,
    LayoutKey::digit5, LayoutKey::digit6, LayoutKey::digit7, LayoutKey::digit8, LayoutKey::digit9,
};

// A cursor move carries two 8-byte numbers; a slide number two bytes.
constexpr std::size_t kCursorMovePayloadSize = 16;
constexpr std::size_t kSlideNumberPayloadSize = 2;

const AppStrokes& strokesFor(PresenterAppType type) {
    switch (type) {
        case PresenterAppType::keynote: return kKeynoteStrokes;
        case PresenterAppType::googleSlides: return kGoogleSlidesStrokes;
        case PresenterAppType::powerPoint: break;
    }
    return kPowerPointStrokes;
}

double bigEndianDouble(const Bytes& payload, std::size_t offset) {
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < 8; ++i) bits = (bits << 8) | payload[offset + i];
    return std::bit_cast<double>(bits);
}

const LogChannel& general() { return LogChannel::general(); }

struct SharedConfiguration {
    std::mutex mutex;
    MainActor* main = nullptr;
    std::shared_ptr<InputInjector> injector;
    UserDefaults* defaults = nullptr;
    std::shared_ptr<KeyboardManager> instance;
};

SharedConfiguration& sharedConfiguration() {
    static SharedConfiguration configuration;
    return configuration;
}

}  // namespace

// ---- Life cycle ----

KeyboardManager::KeyboardManager(MainActor& main, std::shared_ptr<InputInjector> injector, UserDefaults& defaults,
                                 Options options)
    : main_(main), injector_(std::move(injector)), defaults_(defaults), options_(options) {}

std::shared_ptr<KeyboardManager> KeyboardManager::create(MainActor& main, std::shared_ptr<InputInjector> injector,
                                                         UserDefaults& defaults, Options options) {
    std::shared_ptr<KeyboardManager> manager(new KeyboardManager(main, std::move(injector), defaults, options));
    general().log(AppLogLevel::information, "KeyboardManager: Initialising; loading keyboard events");
    manager->reloadKeyboardEvents();
    std::weak_ptr<KeyboardManager> weak = manager;
    MainActor* mainActor = &main;
    manager->keyboardLayoutObserver_ =
        NotificationCenter::defaultCenter().addObserver(kKeyboardLayoutDidChangeNotification, [weak, mainActor] {
            mainActor->post([weak] {
                if (auto self = weak.lock()) self->reloadKeyboardEvents();
            });
        });
    return manager;
}

KeyboardManager::~KeyboardManager() {
    if (keyboardLayoutObserver_) NotificationCenter::defaultCenter().removeObserver(*keyboardLayoutObserver_);
}

void KeyboardManager::configureShared(MainActor& main, std::shared_ptr<InputInjector> injector,
                                      UserDefaults& defaults) {
    auto& configuration = sharedConfiguration();
    std::lock_guard lock(configuration.mutex);
    configuration.main = &main;
    configuration.injector = std::move(injector);
    configuration.defaults = &defaults;
}

std::shared_ptr<KeyboardManager> KeyboardManager::shared() {
    auto& configuration = sharedConfiguration();
    std::lock_guard lock(configuration.mutex);
    if (!configuration.instance && configuration.main && configuration.injector && configuration.defaults) {
        configuration.instance = create(*configuration.main, configuration.injector, *configuration.defaults);
    }
    return configuration.instance;
}

// ---- Key presses ----

std::optional<KeyboardKeyPress> KeyboardManager::makeKeyPress(LayoutKey key, std::uint64_t flags) {
    std::optional<KeyCode> code = injector_->keyCodeInCurrentLayout(key);
    if (!code) code = injector_->keyCodeAtUsPosition(key);
    if (!code) return std::nullopt;
    auto down = injector_->createKeyEvent(*code, true);
    auto up = injector_->createKeyEvent(*code, false);
    if (!down || !up) return std::nullopt;
    down->flags = flags;
    up->flags = 0;
    return KeyboardKeyPress{*down, *up};
}

void KeyboardManager::updateKeyboardEvents(PresenterAppType appType) {
    std::lock_guard lock(injectorMutex_);
    general().log(AppLogLevel::information, "KeyboardManager: Updating keyboard events to presenter app type " +
                                                std::to_string(static_cast<int>(appType)));
    const AppStrokes& app = strokesFor(appType);
    auto make = [this](const StrokeSpec& s) { return makeKeyPress(s.key, s.flags); };
    startPresentation_ = make(app.start);
    startCurrentPresentation_ = make(app.startCurrent);
    laserpointer_ = make(app.laserpointer);
    stopPresentation_ = make(kStop);
    nextSlide_ = make(kNext);
    previousSlide_ = make(kPrevious);
    whiteScreen_ = make(kWhite);
    blackScreen_ = make(kBlack);
    firstSlideKeyPresses_.clear();
    for (const StrokeSpec& s : {kDigitOne, kReturn}) {
        if (auto press = make(s)) firstSlideKeyPresses_.push_back(*press);
    }
}

void KeyboardManager::reloadKeyboardEvents() {
    updateKeyboardEvents(presenterAppTypeFromSetting(defaults_.integerForKey(setting_keys::kSelectedProfile)));
}

void KeyboardManager::postKeyPress(const std::optional<KeyboardKeyPress>& press) {
    if (!press) return;
    injector_->postKeyPress(press->keyDown, press->keyUp);
}

// ---- Commands ----

void KeyboardManager::submit(Message message, asio::any_io_executor timers) {
    enqueue({std::move(message), std::move(timers), std::nullopt});
}

asio::awaitable<void> KeyboardManager::perform(Message message) {
    OneShot<bool> done;
    const auto timers = co_await asio::this_coro::executor;
    QueuedCommand command{std::move(message), timers, done.completer()};
    enqueue(std::move(command));
    co_await done.wait();
}

void KeyboardManager::enqueue(QueuedCommand command) {
    {
        std::lock_guard lock(queueMutex_);
        queue_.push_back(std::move(command));
        if (draining_) return;  // the running drain takes it in turn
        draining_ = true;
    }
    main_.post([self = shared_from_this()] { self->drain(); });
}

void KeyboardManager::drain() {
    for (;;) {
        QueuedCommand command;
        {
            std::lock_guard lock(queueMutex_);
            if (queue_.empty()) {
                draining_ = false;
                return;
            }
            command = std::move(queue_.front());
            queue_.pop_front();
        }
        if (command.message.type == MessageType::jumpToSlide) {
            auto strokes = slideNumberKeyPresses(command.message);
            if (!strokes.empty() && options_.slideNumberKeyDelay > std::chrono::steady_clock::duration::zero()) {
                // The queue waits while the number is typed; the injector's actor is free meanwhile.
                auto typing = [self = shared_from_this(), strokes = std::move(strokes),
                               done = std::move(command.done)]() mutable -> asio::awaitable<void> {
                    // Whatever ends the typing (done, or the executor going away) lets the queue go on.
                    struct Resume {
                        std::shared_ptr<KeyboardManager> self;
                        ~Resume() {
                            self->main_.post([self = self] { self->drain(); });
                        }
                    } resume{self};
                    co_await self->typeSlowly(std::move(strokes));
                    if (done) done->complete(true);
                };
                asio::co_spawn(command.timers, std::move(typing), asio::detached);
                return;
            }
            std::lock_guard lock(injectorMutex_);
            for (const auto& press : strokes) postKeyPress(press);
        } else {
            std::lock_guard lock(injectorMutex_);
            performOnMain(command.message);
        }
        if (command.done) command.done->complete(true);
    }
}

void KeyboardManager::performOnMain(const Message& message) {
    switch (message.type) {
        case MessageType::previousSlide: postKeyPress(previousSlide_); break;
        case MessageType::nextSlide: postKeyPress(nextSlide_); break;
        case MessageType::startSlideshow: postKeyPress(startPresentation_); break;
        case MessageType::startSlideshowFromCurrent: postKeyPress(startCurrentPresentation_); break;
        case MessageType::stopSlideshow: postKeyPress(stopPresentation_); break;
        case MessageType::firstSlide:
            for (const auto& press : firstSlideKeyPresses_) postKeyPress(press);
            break;
        case MessageType::whiteScreen: postKeyPress(whiteScreen_); break;
        case MessageType::blackScreen: postKeyPress(blackScreen_); break;
        case MessageType::toggleLaserpointer: postKeyPress(laserpointer_); break;
        case MessageType::moveCursor: moveCursor(message); break;
        case MessageType::rightClick: click(MouseButton::right); break;
        case MessageType::leftClick: click(MouseButton::left); break;
        default: break;  // not a command of ours
    }
}

void KeyboardManager::moveCursor(const Message& message) {
    const std::size_t n = message.payloadSize();
    if (n < kCursorMovePayloadSize) {
        general().log(AppLogLevel::warning,
                      "KeyboardManager: Ignoring cursor move; payload=" + std::to_string(n) + " bytes; expected=16");
        return;
    }
    const double dx = bigEndianDouble(*message.payload, 0);
    const double dy = bigEndianDouble(*message.payload, 8);
    if (!std::isfinite(dx) || !std::isfinite(dy)) {
        general().log(AppLogLevel::warning, "KeyboardManager: Ignoring cursor move; delta is not a finite number");
        return;
    }
    const PointerPosition location = injector_->pointerLocation();
    const auto screen = injector_->mainScreenSize();
    if (!screen) {
        general().log(AppLogLevel::error,
                      "KeyboardManager: Failed to perform cursor move: Failed to get screen height from NSScreen.main");
        return;
    }
    // The phone's deltas and the pointer share the event space (y downward). Kept
    // on the screen so that the conversion to integer coordinates is always defined.
    const double x = location.x + dx;
    const double y = location.y + dy;
    MouseEvent event;
    event.type = MouseEventType::mouseMoved;
    event.position = {std::clamp(x, 0.0, std::max(0.0, screen->width - 1)),
                      std::clamp(y, 0.0, std::max(0.0, screen->height - 1))};
    event.button = MouseButton::left;
    event.flags = 0;
    injector_->postMouseEvent(event);
}

void KeyboardManager::click(MouseButton button) {
    const auto screen = injector_->mainScreenSize();
    if (!screen) {
        general().log(AppLogLevel::error, std::string("KeyboardManager: Failed to perform ") +
                                              (button == MouseButton::left ? "left" : "right") +
                                              " click: Failed to get screen height from NSScreen.main");
        return;
    }
    const PointerPosition position = injector_->pointerLocation();
    const bool left = button == MouseButton::left;
    MouseEvent down{left ? MouseEventType::leftMouseDown : MouseEventType::rightMouseDown, position, button, 0};
    MouseEvent up{left ? MouseEventType::leftMouseUp : MouseEventType::rightMouseUp, position, button, 0};
    injector_->postMouseEvent(down);
    injector_->postMouseEvent(up);
}

std::vector<KeyboardKeyPress> KeyboardManager::slideNumberKeyPresses(const Message& message) {
    std::vector<KeyboardKeyPress> out;
    const std::size_t n = message.payloadSize();
    if (n < kSlideNumberPayloadSize) {
        general().log(AppLogLevel::warning,
                      "KeyboardManager: Ignoring jump to slide; failed to parse slide number; payload=" +
                          std::to_string(n) + " bytes");
        return out;
    }
    const auto& p = *message.payload;
    const unsigned number = (static_cast<unsigned>(p[0]) << 8) | p[1];
    // Built from the layout selected now.
    std::lock_guard lock(injectorMutex_);
    for (char digit : std::to_string(number)) {
        if (auto press = makeKeyPress(kDigits[digit - '0'], 0)) out.push_back(*press);
    }
    if (auto press = makeKeyPress(kReturn.key, kReturn.flags)) out.push_back(*press);
    return out;
}

asio::awaitable<void> KeyboardManager::typeSlowly(std::vector<KeyboardKeyPress> strokes) {
    auto self = shared_from_this();
    const auto delay = options_.slideNumberKeyDelay;
    for (const KeyboardKeyPress& press : strokes) {
        auto postDown = [self, event = press.keyDown] {
            std::lock_guard lock(self->injectorMutex_);
            self->injector_->postKeyEvent(event);
        };
        auto postUp = [self, event = press.keyUp] {
            std::lock_guard lock(self->injectorMutex_);
            self->injector_->postKeyEvent(event);
        };
        co_await onMain(main_, std::move(postDown));
        co_await sleepFor(delay);  // a wait cut short by cancellation is ignored
        co_await onMain(main_, std::move(postUp));
        co_await sleepFor(delay);
    }
}

}  // namespace vt
