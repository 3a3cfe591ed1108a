#include "platform/linux/x11_display.h"

#include <X11/Xlib.h>

#include <mutex>

#include "core/log.h"

namespace vt::platform {
namespace {

const LogChannel& general() { return LogChannel::general(); }

// A failed request is the requester's problem, not the process's: log it and go on.
int logRequestError(Display* display, XErrorEvent* event) {
    char text[256] = {};
    XGetErrorText(display, event->error_code, text, sizeof text);
    general().log(AppLogLevel::error, "X11: Request failed; error=" + std::string(text) +
                                          "; request=" + std::to_string(event->request_code) + "." +
                                          std::to_string(event->minor_code) +
                                          "; serial=" + std::to_string(event->serial));
    return 0;
}

// Xlib calls this first on any I/O error, then the connection's own exit handler
// (X11Connection::onIoError), which logs and marks it lost. Returning lets Xlib go on.
int ignoreIoError(Display*) { return 0; }

}  // namespace

void prepareXlib() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(logRequestError);
        XSetIOErrorHandler(ignoreIoError);
    });
}

std::unique_ptr<X11Connection> X11Connection::open(const std::string& displayName, LossReport lossReport) {
    prepareXlib();
    Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!display) return nullptr;
    std::unique_ptr<X11Connection> connection(new X11Connection(display, DisplayString(display), lossReport));
    // Without an exit handler of its own, Xlib ends the process after an I/O error.
    XSetIOErrorExitHandler(display, &X11Connection::onIoError, connection.get());
    return connection;
}

X11Connection::X11Connection(Display* display, std::string name, LossReport lossReport)
    : display_(display), name_(std::move(name)), lossReport_(lossReport) {}

X11Connection::~X11Connection() {
    // Safe on a lost connection too: Xlib skips the requests and only frees.
    XCloseDisplay(display_);
}

void X11Connection::onIoError(Display*, void* self) {
    auto* connection = static_cast<X11Connection*>(self);
    // Xlib reports each later failing call again; log the loss once.
    if (!connection->lost_.exchange(true, std::memory_order_acq_rel) && connection->lossReport_ == LossReport::logged) {
        general().log(AppLogLevel::error, "X11: Lost the connection to display " + connection->name_);
    }
}

}  // namespace vt::platform
