#pragma once

#include <QWidget>
#include <functional>
#include <map>

#include "app/view_models/window_type.h"

namespace vt {

// The guide's window until the guide itself exists: its identifier, size and close rule.
inline constexpr int kGuideWindowWidth = 880;
inline constexpr int kGuideWindowHeight = 600;

// Finds the application's windows by identifier (the widget's object name) and
// opens each at most once, closes and raises them. Main actor only.
class WindowManager {
public:
    using Factory = std::function<QWidget*()>;

    // `factories` make each window's content; the guide's defaults to a placeholder.
    explicit WindowManager(std::map<WindowType, Factory> factories = {});

    // Raises the window when it exists, else makes it; the guide also sets the
    // guide-is-showing flag at once. The window appears on the next turn of the loop.
    void openWindow(WindowType type);
    void closeWindow(WindowType type);
    void bringWindowToFront(WindowType type);

    // The first top-level window whose identifier is the type's, or none.
    static QWidget* findWindow(WindowType type);

private:
    QWidget* makeWindow(WindowType type);
    std::map<WindowType, Factory> factories_;
};

}  // namespace vt
