#pragma once

#include <atomic>
#include <memory>
#include <string>

// Xlib's own name for a display connection; its header is left to the files that use it.
struct _XDisplay;

namespace vt::platform {

// Makes Xlib safe to use from several threads (the input injector, its layout
// watcher and the workspace each hold a connection) and puts in error handlers
// that log instead of ending the process. Runs once; every connection below
// calls it first, and the application calls it before anything else touches X.
void prepareXlib();

// One connection to an X display. An I/O error (the server went away) never
// ends the process: it is logged, the connection is marked lost, and every
// later request on it returns at once without effect.
class X11Connection {
public:
    // Whether a loss is logged; a helper connection beside a main one leaves it to that one.
    enum class LossReport { logged, quiet };

    // None when the display cannot be opened. An empty name means $DISPLAY.
    static std::unique_ptr<X11Connection> open(const std::string& displayName,
                                               LossReport lossReport = LossReport::logged);
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    _XDisplay* display() const { return display_; }
    // True once the connection has failed; it never recovers (open a new one).
    bool isLost() const { return lost_.load(std::memory_order_acquire); }
    // The name the connection was opened with, as Xlib resolved it (":0").
    const std::string& name() const { return name_; }

private:
    X11Connection(_XDisplay* display, std::string name, LossReport lossReport);
    static void onIoError(_XDisplay* display, void* self);

    _XDisplay* display_;
    std::string name_;
    LossReport lossReport_;
    std::atomic<bool> lost_{false};
};

}  // namespace vt::platform
