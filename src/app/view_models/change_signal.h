#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace vt {

// The change signal of a view model: widgets subscribe and re-read the model
// when it fires. Main actor only, like the models that own it.
class ChangeSignal {
public:
    using Token = std::uint64_t;

    Token connect(std::function<void()> slot) {
        const auto token = next_++;
        slots_.emplace(token, std::move(slot));
        return token;
    }
    void disconnect(Token token) { slots_.erase(token); }

    void emit() const {
        // A slot may disconnect itself (or another) while it runs.
        const auto slots = slots_;
        for (const auto& [token, slot] : slots) {
            if (slots_.contains(token)) slot();
        }
    }

private:
    Token next_ = 1;
    std::map<Token, std::function<void()>> slots_;
};

}  // namespace vt
