#include "x11_app.h"

#include <QWindow>
#include <X11/extensions/XTest.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "support/xvfb_server.h"

namespace vt::test {

namespace {
constexpr auto kTimeout = std::chrono::seconds(20);
}  // namespace

X11App* x11App() {
    static std::unique_ptr<XvfbServer> server;
    static X11App app;
    static bool tried = false;
    if (!tried) {
        tried = true;
        if (!XvfbServer::isInstalled()) return nullptr;
        server = std::make_unique<XvfbServer>(1024, 768);
        if (!server->isRunning()) return nullptr;
        ::setenv("DISPLAY", server->displayName().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        // A session bus where nothing listens. Without an address, the first widget's
        // accessibility bridge asks for the session bus and libdbus forks dbus-launch
        // from its bus thread; under the thread sanitizer that child can hang on an
        // allocator lock held by a thread at the fork, before its exec, and the main
        // thread then waits for the bus for good.
        const auto noBus =
            std::filesystem::temp_directory_path() / ("app_x11_tests-no-session-bus-" + std::to_string(::getpid()));
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + noBus.string()).c_str(), 1);
        static int argc = 1;
        static char name[] = "app_x11_tests";
        static char* argv[] = {name, nullptr};
        app.app = new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        app.display = XOpenDisplay(server->displayName().c_str());
    }
    return app.app && app.display ? &app : nullptr;
}

bool processUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

bool waitForActiveWindow(QWidget* window) {
    return processUntil([window] {
        if (!window->isVisible() || !window->windowHandle() || !window->windowHandle()->isExposed()) return false;
        if (QApplication::activeWindow() != window) window->activateWindow();
        return QApplication::activeWindow() == window;
    });
}

void pressKey(unsigned long keysym) {
    auto* display = x11App()->display;
    const auto code = XKeysymToKeycode(display, keysym);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XFlush(display);
}

void clickCentre(QWidget* widget) {
    auto* display = x11App()->display;
    const auto at = widget->mapToGlobal(widget->rect().center());
    XTestFakeMotionEvent(display, -1, at.x(), at.y(), CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
}

}  // namespace vt::test
