#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <variant>
#include <vector>

#include "presentation/input_injector.h"

namespace vt::test {

// An input injector that records what is posted. A key's code is its US
// position unless a test puts it elsewhere in the "layout"; US positions are
// numbered as the phone protocol's origin platform numbers its virtual keys, so
// that the tests read like the presenter applications' key lists.
class FakeInputInjector final : public InputInjector {
public:
    struct Posted {
        std::variant<KeyEvent, MouseEvent> event;
        std::chrono::steady_clock::time_point at;
    };

    // ---- Scene ----
    // The layout types `key` with `code`; none: the layout has no such key.
    void setLayoutKey(LayoutKey key, std::optional<KeyCode> code);
    // Events for `code` cannot be made.
    void breakKeyCode(KeyCode code);
    void setPointer(PointerPosition position);  // event space: origin upper left
    void setScreen(std::optional<ScreenSize> size);
    // Called after each post, on the posting thread, with the number of events posted so far.
    void onPost(std::function<void(std::size_t postedCount)> observer);

    // ---- Recorded ----
    std::vector<Posted> posted() const;
    std::vector<KeyEvent> keyEvents() const;
    std::vector<MouseEvent> mouseEvents() const;
    void clear();

    // ---- InputInjector ----
    std::optional<KeyCode> keyCodeInCurrentLayout(LayoutKey key) override;
    std::optional<KeyCode> keyCodeAtUsPosition(LayoutKey key) override;
    std::optional<KeyEvent> createKeyEvent(KeyCode keyCode, bool isDown) override;
    void postKeyEvent(const KeyEvent& event) override;
    void postMouseEvent(const MouseEvent& event) override;
    PointerPosition pointerLocation() override;
    std::optional<ScreenSize> mainScreenSize() override;

private:
    void record(std::variant<KeyEvent, MouseEvent> event);

    mutable std::mutex mutex_;
    std::function<void(std::size_t)> onPost_;
    std::map<LayoutKey, std::optional<KeyCode>> layout_;
    std::set<KeyCode> broken_;
    PointerPosition pointer_{100, 200};
    std::optional<ScreenSize> screen_ = ScreenSize{1440, 900};
    std::vector<Posted> posted_;
};

}  // namespace vt::test
