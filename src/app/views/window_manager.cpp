#include "app/views/window_manager.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "app/localizer.h"
#include "core/log.h"
#include "presentation/guide_state.h"

namespace vt {

namespace {

// Tells the guide window's delegate that the window is closing.
class GuideCloseWatcher final : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close && watched == parent()) GuideWindowDelegate::shared().windowWillClose();
        return false;
    }
};

const char* titleKey(WindowType type) {
    switch (type) {
        case WindowType::pairedDevices: return "paired_devices";
        case WindowType::guide: return "grant_permissions";
        case WindowType::about: return "about_title";
    }
    return "";
}

QWidget* placeholder(WindowType type) {
    auto* window = new QWidget;
    auto* layout = new QVBoxLayout(window);
    auto* label = new QLabel(QString::fromStdString(localized(titleKey(type))), window);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    return window;
}

void raise(QWidget* window) {
    if (window->isMinimized()) window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
}

GuideCloseWatcher* guideWatcher(QWidget* window) {
    // The watcher has no meta-object of its own, so findChild<GuideCloseWatcher*>
    // would take any child for one; its type is checked instead.
    for (auto* child : window->children())
        if (auto* watcher = dynamic_cast<GuideCloseWatcher*>(child)) return watcher;
    return nullptr;
}

}  // namespace

WindowManager::WindowManager(std::map<WindowType, Factory> factories) : factories_(std::move(factories)) {}

QWidget* WindowManager::findWindow(WindowType type) {
    const auto id = QString::fromLatin1(rawValue(type));
    for (auto* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == id && widget->isWindow()) return widget;
    }
    return nullptr;
}

QWidget* WindowManager::makeWindow(WindowType type) {
    const auto factory = factories_.find(type);
    QWidget* window = factory != factories_.end() && factory->second ? factory->second() : placeholder(type);
    window->setObjectName(QString::fromLatin1(rawValue(type)));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QString::fromStdString(localized(titleKey(type))));
    if (type == WindowType::guide) {
        window->setFixedSize(kGuideWindowWidth, kGuideWindowHeight);
        window->installEventFilter(new GuideCloseWatcher(window));
        if (auto* screen = QGuiApplication::primaryScreen()) {
            window->move(screen->availableGeometry().center() - window->rect().center());
        }
    }
    return window;
}

void WindowManager::openWindow(WindowType type) {
    if (type == WindowType::guide) setGuideShowing(true);
    QTimer::singleShot(0, qApp, [this, type] {
        auto* window = findWindow(type);
        if (!window) window = makeWindow(type);
        raise(window);
    });
}

void WindowManager::closeWindow(WindowType type) {
    auto* window = findWindow(type);
    if (!window) {
        LogChannel::general().log(
            AppLogLevel::warning,
            std::string("WindowManager: Failed to close window with type ") + rawValue(type) + ": No window found");
        return;
    }
    if (type == WindowType::guide && guideWatcher(window)) GuideWindowDelegate::shared().ignoreNextClose = true;
    window->close();
}

void WindowManager::bringWindowToFront(WindowType type) {
    auto* window = findWindow(type);
    if (!window) {
        LogChannel::general().log(AppLogLevel::warning,
                                  std::string("WindowManager: Failed to bring window with type ") + rawValue(type) +
                                      " to front: No window found");
        return;
    }
    if (type == WindowType::guide && !guideWatcher(window)) window->installEventFilter(new GuideCloseWatcher(window));
    raise(window);
}

}  // namespace vt
