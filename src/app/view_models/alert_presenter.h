#pragma once

#include <functional>
#include <optional>
#include <string>

namespace vt {

// The confirmation and text-input alerts that actions writing stored data go
// through. Both return at once; the answer comes later on the main actor.
// Main actor only.
class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;

    // A warning with the confirm button and, when `cancelTitle` is given and not
    // empty, a cancel button. `onConfirm` (when given) runs only on confirmation.
    virtual void showConfirmation(const std::string& title, const std::string& message, const std::string& confirmTitle,
                                  const std::optional<std::string>& cancelTitle, std::function<void()> onConfirm) = 0;

    // A warning with one empty text field showing `placeholder`. `completion`
    // receives the field's text on confirmation (possibly empty), no value otherwise.
    virtual void showTextInput(const std::string& title, const std::string& message, const std::string& confirmTitle,
                               const std::string& cancelTitle, const std::optional<std::string>& placeholder,
                               std::function<void(std::optional<std::string>)> completion) = 0;
};

}  // namespace vt
