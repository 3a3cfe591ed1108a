#include "app/view_models/window_type.h"
#include "core/setting_keys.h"

namespace vt {

const char* rawValue(WindowType type) {
    switch (type) {
        case WindowType::pairedDevices: return "paired-devices-window";
        case WindowType::guide: return "guide-window";
        case WindowType::about: return "about";
    }
    return "";
}

std::optional<WindowType> windowTypeFromRaw(std::string_view raw) {
    for (auto type : {WindowType::pairedDevices, WindowType::guide, WindowType::about}) {
        if (raw == rawValue(type)) return type;
    }
    return std::nullopt;
}

GuideWindowDelegate& GuideWindowDelegate::shared() {
    static GuideWindowDelegate instance;
    return instance;
}

void GuideWindowDelegate::windowWillClose() {
    if (ignoreNextClose) {
        ignoreNextClose = false;
        return;
    }
    auto& defaults = defaults_ ? *defaults_ : UserDefaults::standard();
    if (!defaults.boolForKey(setting_keys::kOnboardingCompleted) && terminate_) terminate_();
}

}  // namespace vt
