#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace vt {

// The answer to one connect-request dialog. It is delivered once: later answers
// are ignored, and when the last copy goes away unanswered the answer is "no",
// so a dialog that is torn down never leaves a phone waiting.
class ConnectDialogAnswer {
public:
    explicit ConnectDialogAnswer(std::function<void(bool)> deliver)
        : state_(std::make_shared<State>(std::move(deliver))) {}

    // true for "yes"; callable from any thread.
    void operator()(bool allowed) const { state_->deliver(allowed); }
    bool isAnswered() const { return state_->answered.load(); }

private:
    struct State {
        explicit State(std::function<void(bool)> d) : onAnswer(std::move(d)) {}
        ~State() { deliver(false); }
        void deliver(bool allowed) {
            if (answered.exchange(true)) return;
            auto f = std::move(onAnswer);
            if (f) f(allowed);
        }
        std::function<void(bool)> onAnswer;
        std::atomic<bool> answered{false};
    };
    std::shared_ptr<State> state_;
};

// The dialog that asks the user whether a new phone may connect. Shown on the
// main actor; answers "no" by itself when nobody has answered in time.
class ConnectRequestDialog {
public:
    // The dialog counts down from nine seconds.
    static constexpr std::chrono::seconds kTimeout{9};

    virtual ~ConnectRequestDialog() = default;
    // `name` is shown as plain text.
    virtual void show(const std::string& name, ConnectDialogAnswer answer) = 0;
};

}  // namespace vt
