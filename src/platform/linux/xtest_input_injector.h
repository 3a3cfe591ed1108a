#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "presentation/input_injector.h"

namespace vt::platform {

// Synthesizes input on an X display through the XTEST extension.
//
// Modifiers: Command is sent as Control, Option as Alt and Shift as Shift, as
// modifier key presses before the key goes down and releases after it comes up.
// Keys are found through the current layout (the key whose unshifted symbol is
// the wanted one); without such a key, the key at the US position is used.
// The pointer is reported with the origin at the lower left of the root window.
// A watcher connection posts kKeyboardLayoutDidChangeNotification on every
// keyboard mapping or layout change.
class XTestInputInjector final : public InputInjector {
public:
    // None when the display cannot be opened or lacks XTEST. An empty name means $DISPLAY.
    static std::shared_ptr<XTestInputInjector> open(const std::string& displayName = {});
    // True when the display can be opened and offers XTEST (the trust check on this platform).
    static bool isAvailable(const std::string& displayName = {});

    ~XTestInputInjector() override;
    XTestInputInjector(const XTestInputInjector&) = delete;
    XTestInputInjector& operator=(const XTestInputInjector&) = delete;

    std::optional<KeyCode> keyCodeInCurrentLayout(LayoutKey key) override;
    std::optional<KeyCode> keyCodeForVirtualKey(std::uint16_t virtualKeyCode) override;
    std::optional<KeyEvent> createKeyEvent(KeyCode keyCode, bool isDown) override;
    void postKeyEvent(const KeyEvent& event) override;
    void postMouseEvent(const MouseEvent& event) override;
    PointerPosition pointerLocation() override;
    std::optional<ScreenSize> mainScreenSize() override;

    // The X key symbol the injector looks for, for each layout-independent key.
    static unsigned long keysymFor(LayoutKey key);
    // The X key code (evdev numbering plus 8) at the place of a US (ANSI) virtual key code.
    static std::optional<KeyCode> usKeyCodeForVirtualKey(std::uint16_t virtualKeyCode);

private:
    struct Connection;
    explicit XTestInputInjector(std::unique_ptr<Connection> connection);
    void processPendingEvents();
    void watchLayout(const std::string& displayName);

    std::unique_ptr<Connection> connection_;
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
};

}  // namespace vt::platform
