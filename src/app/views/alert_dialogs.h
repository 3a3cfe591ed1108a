#pragma once

#include "app/view_models/alert_presenter.h"

class QWidget;

namespace vt {

// The confirmation and text-input alerts of the paired-devices window: the
// application's own alerts (AlertHelper), in the same style as the connect dialog.
class QtAlertPresenter final : public AlertPresenter {
public:
    void showConfirmation(const std::string& title, const std::string& message, const std::string& confirmTitle,
                          const std::optional<std::string>& cancelTitle, std::function<void()> onConfirm) override;
    void showTextInput(const std::string& title, const std::string& message, const std::string& confirmTitle,
                       const std::string& cancelTitle, const std::optional<std::string>& placeholder,
                       std::function<void(std::optional<std::string>)> completion) override;
};

}  // namespace vt
