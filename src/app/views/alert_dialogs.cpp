#include "app/views/alert_dialogs.h"

#include "app/views/alert_helper.h"

namespace vt {

void QtAlertPresenter::showConfirmation(const std::string& title, const std::string& message,
                                        const std::string& confirmTitle, const std::optional<std::string>& cancelTitle,
                                        std::function<void()> onConfirm) {
    AlertHelper::showConfirmation(title, message, confirmTitle, cancelTitle, std::move(onConfirm));
}

void QtAlertPresenter::showTextInput(const std::string& title, const std::string& message,
                                     const std::string& confirmTitle, const std::string& cancelTitle,
                                     const std::optional<std::string>& placeholder,
                                     std::function<void(std::optional<std::string>)> completion) {
    AlertHelper::showTextInput(title, message, confirmTitle, cancelTitle, placeholder, std::move(completion));
}

}  // namespace vt
