#pragma once

#include "app/view_models/alert_presenter.h"

class QWidget;

namespace vt {

// The confirmation and text-input alerts as dialogs of our own: window-modal on
// the active window when there is one, else application-modal; always opened,
// never run in a nested event loop. Every text is shown as plain text.
class QtAlertPresenter final : public AlertPresenter {
public:
    void showConfirmation(const std::string& title, const std::string& message,
                          const std::string& confirmTitle, const std::optional<std::string>& cancelTitle,
                          std::function<void()> onConfirm) override;
    void showTextInput(const std::string& title, const std::string& message, const std::string& confirmTitle,
                       const std::string& cancelTitle, const std::optional<std::string>& placeholder,
                       std::function<void(std::optional<std::string>)> completion) override;
};

}  // namespace vt
