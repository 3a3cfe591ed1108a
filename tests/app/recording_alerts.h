#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "app/view_models/alert_presenter.h"

namespace vt::test {

// Alerts that wait for the test to answer them.
class RecordingAlerts final : public AlertPresenter {
public:
    struct Alert {
        std::string title;
        std::string message;
        std::string confirmTitle;
        std::optional<std::string> cancelTitle;
        std::optional<std::string> placeholder;
        bool isTextInput = false;
        std::function<void()> onConfirm;
        std::function<void(std::optional<std::string>)> completion;
    };

    std::deque<Alert> shown;

    void showConfirmation(const std::string& title, const std::string& message, const std::string& confirmTitle,
                          const std::optional<std::string>& cancelTitle, std::function<void()> onConfirm) override {
        shown.push_back({title, message, confirmTitle, cancelTitle, std::nullopt, false, std::move(onConfirm), {}});
    }
    void showTextInput(const std::string& title, const std::string& message, const std::string& confirmTitle,
                       const std::string& cancelTitle, const std::optional<std::string>& placeholder,
                       std::function<void(std::optional<std::string>)> completion) override {
        shown.push_back({title, message, confirmTitle, cancelTitle, placeholder, true, {}, std::move(completion)});
    }

    // Answers the oldest alert: confirms it (with `text` for a text input) or cancels it.
    void confirm(const std::string& text = {}) {
        auto alert = take();
        if (alert.isTextInput) {
            alert.completion(text);
        } else if (alert.onConfirm) {
            alert.onConfirm();
        }
    }
    void cancel() {
        auto alert = take();
        if (alert.isTextInput) alert.completion(std::nullopt);
    }

private:
    Alert take() {
        auto alert = std::move(shown.front());
        shown.pop_front();
        return alert;
    }
};

}  // namespace vt::test
