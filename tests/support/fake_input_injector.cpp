#include "support/fake_input_injector.h"

namespace vt::test {

void FakeInputInjector::setLayoutKey(LayoutKey key, std::optional<KeyCode> code) {
    std::lock_guard lock(mutex_);
    layout_[key] = code;
}

void FakeInputInjector::breakKeyCode(KeyCode code) {
    std::lock_guard lock(mutex_);
    broken_.insert(code);
}

void FakeInputInjector::setPointer(PointerPosition position) {
    std::lock_guard lock(mutex_);
    pointer_ = position;
}

void FakeInputInjector::setScreen(std::optional<ScreenSize> size) {
    std::lock_guard lock(mutex_);
    screen_ = size;
}

std::vector<FakeInputInjector::Posted> FakeInputInjector::posted() const {
    std::lock_guard lock(mutex_);
    return posted_;
}

std::vector<KeyEvent> FakeInputInjector::keyEvents() const {
    std::vector<KeyEvent> out;
    for (const auto& p : posted()) {
        if (auto* key = std::get_if<KeyEvent>(&p.event)) out.push_back(*key);
    }
    return out;
}

std::vector<MouseEvent> FakeInputInjector::mouseEvents() const {
    std::vector<MouseEvent> out;
    for (const auto& p : posted()) {
        if (auto* mouse = std::get_if<MouseEvent>(&p.event)) out.push_back(*mouse);
    }
    return out;
}

void FakeInputInjector::clear() {
    std::lock_guard lock(mutex_);
    posted_.clear();
}

std::optional<KeyCode> FakeInputInjector::keyCodeInCurrentLayout(LayoutKey key) {
    std::lock_guard lock(mutex_);
    auto it = layout_.find(key);
    return it == layout_.end() ? std::nullopt : it->second;
}

std::optional<KeyCode> FakeInputInjector::keyCodeAtUsPosition(LayoutKey key) {
    switch (key) {
        case LayoutKey::f5: return 0x60;
        case LayoutKey::returnKey: return 0x24;
        case LayoutKey::escape: return 0x35;
        case LayoutKey::rightArrow: return 0x7C;
        case LayoutKey::leftArrow: return 0x7B;
        case LayoutKey::p: return 0x23;
        case LayoutKey::l: return 0x25;
        case LayoutKey::c: return 0x08;
        case LayoutKey::w: return 0x0D;
        case LayoutKey::b: return 0x0B;
        case LayoutKey::digit0: return 0x1D;
        case LayoutKey::digit1: return 0x12;
        case LayoutKey::digit2: return 0x13;
        case LayoutKey::digit3: return 0x14;
        case LayoutKey::digit4: return 0x15;
        case LayoutKey::digit5: return 0x17;
        case LayoutKey::digit6: return 0x16;
        case LayoutKey::digit7: return 0x1A;
        case LayoutKey::digit8: return 0x1C;
        case LayoutKey::digit9: return 0x19;
    }
    return std::nullopt;
}

std::optional<KeyEvent> FakeInputInjector::createKeyEvent(KeyCode keyCode, bool isDown) {
    std::lock_guard lock(mutex_);
    if (broken_.count(keyCode)) return std::nullopt;
    return KeyEvent{keyCode, isDown, 0};
}

void FakeInputInjector::onPost(std::function<void(std::size_t)> observer) {
    std::lock_guard lock(mutex_);
    onPost_ = std::move(observer);
}

void FakeInputInjector::record(std::variant<KeyEvent, MouseEvent> event) {
    std::function<void(std::size_t)> observer;
    std::size_t count = 0;
    {
        std::lock_guard lock(mutex_);
        posted_.push_back({event, std::chrono::steady_clock::now()});
        observer = onPost_;
        count = posted_.size();
    }
    if (observer) observer(count);
}

void FakeInputInjector::postKeyEvent(const KeyEvent& event) { record(event); }

void FakeInputInjector::postMouseEvent(const MouseEvent& event) { record(event); }

PointerPosition FakeInputInjector::pointerLocation() {
    std::lock_guard lock(mutex_);
    return pointer_;
}

std::optional<ScreenSize> FakeInputInjector::mainScreenSize() {
    std::lock_guard lock(mutex_);
    return screen_;
}

}  // namespace vt::test
