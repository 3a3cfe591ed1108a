#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/x11_display.h"
#include "presentation/input_injector.h"

namespace vt::platform {

// Synthesizes input on an X display through the XTEST extension.
//
// Modifiers: Command is sent as Control, Option as Alt and Shift as Shift, as
// modifier key presses before the key goes down and releases after it comes up.
// Keys are found through the current layout (the key whose unshifted symbol is
// the wanted one); without such a key, the key at the US position is used.
// The screen is the root window, whose size follows RandR screen changes (a
// monitor plugged in, a new resolution).
// A watcher connection posts kKeyboardLayoutDidChangeNotification on every
// keyboard mapping or layout change.
// A key stroke is sent without waiting for the server's answer; the watcher
// also reads the injector's own connection, so that a refused request is
// logged and a changed mapping or screen size is taken in as soon as the
// server reports it.
// When the X server goes away, input is dropped with a log line, the screen is
// reported absent, and the display is opened again on a later call; the layout
// notification then follows, since the new server's keys may sit elsewhere.
class XTestInputInjector final : public InputInjector {
public:
    struct Options {
        // The least time between two attempts to open a lost display again.
        std::chrono::steady_clock::duration reconnectInterval = std::chrono::seconds(2);
        // Where the watcher waits for the server's events; without one it runs on
        // a thread of its own.
        std::optional<asio::any_io_executor> executor{};
    };

    // None when the display cannot be opened or lacks XTEST. An empty name means $DISPLAY.
    static std::shared_ptr<XTestInputInjector> open(const std::string& displayName = {});
    static std::shared_ptr<XTestInputInjector> open(const std::string& displayName, Options options);
    // True when the display can be opened and offers XTEST (the trust check on this platform).
    static bool isAvailable(const std::string& displayName = {});

    ~XTestInputInjector() override;
    XTestInputInjector(const XTestInputInjector&) = delete;
    XTestInputInjector& operator=(const XTestInputInjector&) = delete;

    std::optional<KeyCode> keyCodeInCurrentLayout(LayoutKey key) override;
    std::optional<KeyCode> keyCodeAtUsPosition(LayoutKey key) override;
    std::optional<KeyEvent> createKeyEvent(KeyCode keyCode, bool isDown) override;
    void postKeyEvent(const KeyEvent& event) override;
    void postKeyPress(const KeyEvent& down, const KeyEvent& up) override;
    void postMouseEvent(const MouseEvent& event) override;
    PointerPosition pointerLocation() override;
    std::optional<ScreenSize> mainScreenSize() override;

    // False while the display's connection is lost (the server went away); tries to
    // open it again first when the reconnect interval has passed.
    bool isConnected();

    // The connection the input goes through, shared with the watcher that reads
    // the server's answers on it.
    struct Injection {
        std::unique_ptr<X11Connection> connection;
        int randrEventBase = -1;  // RandR's first event code, or -1 without RandR
        // Held while queued events are taken in, by the injector or the watcher.
        std::mutex eventsMutex;

        // Reads what the server has sent and takes in its events; a refused request
        // is logged by the connection's error handler on the way.
        void processPendingEvents();
    };

private:
    XTestInputInjector(std::string displayName, Options options, std::shared_ptr<Injection> injection);
    // The display to send to; none while the connection is lost. Notices a loss and
    // opens the display again once the reconnect interval has passed.
    _XDisplay* liveDisplay();
    void logDrop(const char* what);
    void processPendingEvents();
    // The XTest requests of one key event and its modifiers, not yet sent.
    void fakeKeyEvent(_XDisplay* display, const KeyEvent& event);
    // Sends the events' requests together and waits until the server has taken them.
    void postKeyEvents(std::span<const KeyEvent> events);
    void watchLayout();
    void stopWatcher();

    const std::string displayName_;
    const Options options_;
    // None while the display is lost.
    std::shared_ptr<Injection> injection_;
    std::chrono::steady_clock::time_point nextReconnect_;
    bool dropLogged_ = false;
    // X positions are whole pixels; the last move's exact position is kept so that
    // small relative moves add up instead of being rounded away one by one.
    struct PostedMove {
        PointerPosition exact;  // event space: origin upper left
        int x = 0;
        int y = 0;
    };
    std::optional<PostedMove> lastMove_;
    // Modifier keys pressed with a key that is still down, released after it.
    std::map<KeyCode, std::vector<KeyCode>> heldModifiers_;
    int stopPipe_[2] = {-1, -1};
    std::thread watcher_;
    std::shared_ptr<asio::posix::stream_descriptor> watchWait_;
    std::shared_ptr<asio::posix::stream_descriptor> answersWait_;
    std::optional<asio::any_io_executor> watchStrand_;

public:
    struct LayoutWatch;  // the watcher's connection and the keys it last saw
};

}  // namespace vt::platform
