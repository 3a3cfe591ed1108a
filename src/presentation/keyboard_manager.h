#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/async/one_shot.h"
#include "core/async/main_actor.h"
#include "core/message.h"
#include "core/notification_center.h"
#include "core/types.h"
#include "core/user_defaults.h"
#include "presentation/input_injector.h"

namespace vt {

// One prepared key stroke: the key-down event carries the stroke's modifiers,
// the key-up event none.
struct KeyboardKeyPress {
    KeyEvent keyDown;
    KeyEvent keyUp;
    friend bool operator==(const KeyboardKeyPress&, const KeyboardKeyPress&) = default;
};

// Turns phone commands into key presses and pointer events for the presenter
// application in front. Every injector call runs on the injector's actor (the
// `main` given to create(); the application gives it a thread of its own), one
// at a time. Commands are carried out one after another in the order submit()
// or perform() was entered, so a slide number is typed whole before the next
// command posts anything; a command waits for no actor of the caller's.
class KeyboardManager : public std::enable_shared_from_this<KeyboardManager> {
public:
    // The wait around each key of a typed slide number; presenter applications
    // drop keys that arrive faster while they are busy.
    static constexpr std::chrono::milliseconds kSlideNumberKeyDelay{30};

    struct Options {
        std::chrono::steady_clock::duration slideNumberKeyDelay = kSlideNumberKeyDelay;
    };

    // Builds the key presses for the stored presenter choice and follows layout
    // changes. Call on the main actor.
    static std::shared_ptr<KeyboardManager> create(MainActor& main, std::shared_ptr<InputInjector> injector,
                                                   UserDefaults& defaults, Options options);
    static std::shared_ptr<KeyboardManager> create(MainActor& main, std::shared_ptr<InputInjector> injector,
                                                   UserDefaults& defaults) {
        return create(main, std::move(injector), defaults, Options{});
    }

    // The process-wide instance, made on first use from what configureShared() gave;
    // none before that.
    static void configureShared(MainActor& main, std::shared_ptr<InputInjector> injector, UserDefaults& defaults);
    static std::shared_ptr<KeyboardManager> shared();

    ~KeyboardManager();
    KeyboardManager(const KeyboardManager&) = delete;
    KeyboardManager& operator=(const KeyboardManager&) = delete;

    // From any thread; the strokes are rebuilt before the call returns.
    void updateKeyboardEvents(PresenterAppType appType);
    void reloadKeyboardEvents();

    // Queues the command of `message` behind the commands before it and returns at
    // once; from any thread. Its events are posted on the injector's actor, the
    // waits between the keys of a slide number are timed on `timers`.
    void submit(Message message, asio::any_io_executor timers);
    // Queues the command like submit(); returns once all of its events are posted.
    asio::awaitable<void> perform(Message message);

    // The prepared strokes (read while nothing rebuilds them).
    const std::optional<KeyboardKeyPress>& startPresentation() const { return startPresentation_; }
    const std::optional<KeyboardKeyPress>& startCurrentPresentation() const { return startCurrentPresentation_; }
    const std::optional<KeyboardKeyPress>& stopPresentation() const { return stopPresentation_; }
    const std::optional<KeyboardKeyPress>& nextSlide() const { return nextSlide_; }
    const std::optional<KeyboardKeyPress>& previousSlide() const { return previousSlide_; }
    const std::optional<KeyboardKeyPress>& whiteScreen() const { return whiteScreen_; }
    const std::optional<KeyboardKeyPress>& blackScreen() const { return blackScreen_; }
    const std::optional<KeyboardKeyPress>& laserpointer() const { return laserpointer_; }
    const std::vector<KeyboardKeyPress>& firstSlideKeyPresses() const { return firstSlideKeyPresses_; }

private:
    // A command waiting for its turn; `done` hears when its events are all posted.
    struct QueuedCommand {
        Message message;
        asio::any_io_executor timers;
        std::optional<OneShot<bool>::Completer> done;
    };

    KeyboardManager(MainActor& main, std::shared_ptr<InputInjector> injector, UserDefaults& defaults, Options options);

    std::optional<KeyboardKeyPress> makeKeyPress(LayoutKey key, std::uint64_t flags);
    void postKeyPress(const std::optional<KeyboardKeyPress>& press);
    void enqueue(QueuedCommand command);
    // Runs the queued commands on the injector's actor until the queue is empty or a
    // slide number is being typed with waits.
    void drain();
    void performOnMain(const Message& message);
    void moveCursor(const Message& message);
    void click(MouseButton button);
    std::vector<KeyboardKeyPress> slideNumberKeyPresses(const Message& message);
    asio::awaitable<void> typeSlowly(std::vector<KeyboardKeyPress> strokes);

    MainActor& main_;
    std::shared_ptr<InputInjector> injector_;
    UserDefaults& defaults_;
    Options options_;
    // Held around every injector call and every change of the prepared strokes.
    std::recursive_mutex injectorMutex_;
    // The commands not yet begun; `draining_` while a drain is posted or a slide number is typed.
    std::mutex queueMutex_;
    std::deque<QueuedCommand> queue_;
    bool draining_ = false;

    std::optional<KeyboardKeyPress> startPresentation_;
    std::optional<KeyboardKeyPress> startCurrentPresentation_;
    std::optional<KeyboardKeyPress> stopPresentation_;
    std::optional<KeyboardKeyPress> nextSlide_;
    std::optional<KeyboardKeyPress> previousSlide_;
    std::optional<KeyboardKeyPress> whiteScreen_;
    std::optional<KeyboardKeyPress> blackScreen_;
    std::optional<KeyboardKeyPress> laserpointer_;
    std::vector<KeyboardKeyPress> firstSlideKeyPresses_;
    std::optional<NotificationCenter::Token> keyboardLayoutObserver_;
};

}  // namespace vt
