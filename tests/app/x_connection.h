#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vt::test {

// One window of the X server as a test sees it.
struct XWindow {
    Window id = 0;
    bool viewable = false;
    bool topLevel = false;
    bool overrideRedirect = false;  // popups and menus
    std::string name;
    std::string resName;
    std::string resClass;
};

// A test's own connection to the application's X server: finds windows and
// sends them what a user or a window manager would.
class XConnection {
public:
    explicit XConnection(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
        // A window can go between listing it and asking about it; Xlib's default
        // handler would end the test program for that.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~XConnection() {
        if (display_) XCloseDisplay(display_);
    }
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;
    bool isOpen() const { return display_ != nullptr; }

    bool hasSystemTray() {
        const Atom selection = XInternAtom(display_, "_NET_SYSTEM_TRAY_S0", False);
        return XGetSelectionOwner(display_, selection) != None;
    }

    std::vector<XWindow> windows() {
        std::vector<XWindow> out;
        const Window root = DefaultRootWindow(display_);
        collect(root, root, out);
        return out;
    }

    // The viewable top-level window named `name`, if any.
    std::optional<XWindow> viewableWindowNamed(const std::string& name) {
        for (const auto& w : windows())
            if (w.topLevel && w.viewable && w.name == name) return w;
        return std::nullopt;
    }

    // How many different pixel values a rectangle of `window` holds, sampled
    // every `step` pixels: 1 for a flat colour, 0 when it cannot be read.
    std::size_t distinctColours(Window window, int x, int y, int width, int height, int step = 6) {
        XImage* image = XGetImage(display_, window, x, y, width, height, AllPlanes, ZPixmap);
        if (!image) return 0;
        std::set<unsigned long> seen;
        for (int row = 0; row < height; row += step)
            for (int column = 0; column < width; column += step) seen.insert(XGetPixel(image, column, row));
        XDestroyImage(image);
        return seen.size();
    }

    // A press and release of `keysym`, delivered to `window` as the focused window gets it.
    void sendKey(Window window, KeySym keysym) {
        XKeyEvent event{};
        event.display = display_;
        event.window = window;
        event.root = DefaultRootWindow(display_);
        event.subwindow = None;
        event.time = CurrentTime;
        event.same_screen = True;
        event.keycode = XKeysymToKeycode(display_, keysym);
        for (const int type : {KeyPress, KeyRelease}) {
            event.type = type;
            XSendEvent(display_, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask,
                       reinterpret_cast<XEvent*>(&event));
        }
        XFlush(display_);
    }

    // What a window manager sends when the user closes the window with its title bar button.
    void sendDeleteWindow(Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, window, False, NoEventMask, &event);
        XFlush(display_);
    }

private:
    // The EWMH title, which carries text beyond Latin-1.
    std::string utf8Name(Window window) {
        const Atom property = XInternAtom(display_, "_NET_WM_NAME", False);
        const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        std::string name;
        if (XGetWindowProperty(display_, window, property, 0, 1024, False, utf8, &type, &format, &items, &after,
                               &data) == Success &&
            data) {
            if (type == utf8 && format == 8) name.assign(reinterpret_cast<const char*>(data), items);
            XFree(data);
        }
        return name;
    }

    void collect(Window window, Window root, std::vector<XWindow>& out) {
        Window rootReturn = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, window, &rootReturn, &parent, &children, &count)) return;
        for (unsigned i = 0; i < count; ++i) {
            XWindow w;
            w.id = children[i];
            w.topLevel = window == root;
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display_, w.id, &attributes)) {
                w.viewable = attributes.map_state == IsViewable;
                w.overrideRedirect = attributes.override_redirect;
            }
            w.name = utf8Name(w.id);
            char* name = nullptr;
            if (w.name.empty() && XFetchName(display_, w.id, &name) && name) {
                w.name = name;
                XFree(name);
            }
            XClassHint hint{};
            if (XGetClassHint(display_, w.id, &hint)) {
                if (hint.res_name) w.resName = hint.res_name;
                if (hint.res_class) w.resClass = hint.res_class;
                XFree(hint.res_name);
                XFree(hint.res_class);
            }
            out.push_back(w);
            collect(w.id, root, out);
        }
        if (children) XFree(children);
    }
    Display* display_;
};

}  // namespace vt::test
