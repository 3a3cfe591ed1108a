#pragma once

#include <functional>
#include <optional>
#include <string>

namespace vt {

// The confirmation and text-input alerts. Each shows window-modal on the
// active window when there is one, else application-modal, and returns at
// once: the answer arrives through the callback (never a nested event loop).
// Neither closes the menu or the pairing popover. Main actor only.
namespace AlertHelper {

// `onConfirm` runs when the first button is chosen. An empty or absent cancel
// title leaves the alert with one button.
void showConfirmation(const std::string& title, const std::string& message, const std::string& confirmTitle,
                      const std::optional<std::string>& cancelTitle, std::function<void()> onConfirm);

// `completion` receives the field's text (possibly empty) when the first
// button is chosen, none for any other way the alert ends.
void showTextInput(const std::string& title, const std::string& message, const std::string& confirmTitle,
                   const std::string& cancelTitle, const std::optional<std::string>& placeholder,
                   std::function<void(std::optional<std::string>)> completion);

}  // namespace AlertHelper

}  // namespace vt
