#include "platform/linux/linux_script_host.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "platform/linux/x11_display.h"

namespace vt::platform {

ScriptExecution LinuxScriptEngine::execute(const std::string&) {
    return ScriptExecution::failed({{kScriptErrorMessageKey, kNoHostMessage}});
}

std::optional<std::filesystem::path> LinuxWorkspace::urlForApplication(const std::string&) const {
    return std::nullopt;
}

int LinuxWorkspace::attachedScreenCount() const {
    const auto connection = X11Connection::open({});
    if (!connection) return 1;
    Display* display = connection->display();
    int count = 0;
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    if (XRRQueryExtension(display, &eventBase, &errorBase) && XRRQueryVersion(display, &major, &minor) &&
        (major > 1 || (major == 1 && minor >= 5))) {
        XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
        if (monitors) XRRFreeMonitors(monitors);
    }
    return count > 0 ? count : 1;  // the root window is one screen
}

}  // namespace vt::platform
