#include "app/views/qt_main_actor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace vt {

void QtMainActor::post(std::function<void()> work) {
    auto* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

bool QtMainActor::isMainThread() const {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

}  // namespace vt
