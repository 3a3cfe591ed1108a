#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace vt {

// The change signal of a view model: widgets subscribe and re-read the model
// when it fires; a model may pass along what changed. Main actor only, like
// the models that own it.
template <class... Args>
class BasicChangeSignal {
public:
    using Token = std::uint64_t;
    using Slot = std::function<void(Args...)>;

    Token connect(Slot slot) {
        const auto token = next_++;
        slots_.emplace(token, std::move(slot));
        return token;
    }
    void disconnect(Token token) { slots_.erase(token); }

    void emit(Args... args) const {
        // A slot may disconnect itself (or another) while it runs.
        const auto slots = slots_;
        for (const auto& [token, slot] : slots) {
            if (slots_.contains(token)) slot(args...);
        }
    }

private:
    Token next_ = 1;
    std::map<Token, Slot> slots_;
};

using ChangeSignal = BasicChangeSignal<>;

}  // namespace vt
