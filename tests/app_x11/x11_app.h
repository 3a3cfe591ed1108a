#pragma once

#include <QApplication>
#include <QWidget>
#include <X11/Xlib.h>
#include <functional>

namespace vt::test {

// The test program's QApplication on a private Xvfb (the xcb platform), and an
// X connection of the test's own that synthesizes input with XTest as a user
// would. Made on first use; none when Xvfb is missing.
struct X11App {
    QApplication* app = nullptr;
    Display* display = nullptr;
};
X11App* x11App();

// Runs the event loop until `condition` holds; false after a generous time.
bool processUntil(const std::function<bool()>& condition);

// Waits until `window` is mapped and exposed and has the input focus.
bool waitForActiveWindow(QWidget* window);

// Real input through XTest: a key press and release, and a left click at the
// centre of `widget`.
void pressKey(unsigned long keysym);
void clickCentre(QWidget* widget);

}  // namespace vt::test
