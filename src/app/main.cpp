#include <QApplication>

#include "app/application.h"
#include "app/product.h"
#include "app/view_models/app_entry.h"
#include "core/log.h"
#include "core/notification_center.h"
#include "core/user_defaults.h"
#include "platform/linux/journald_log_sink.h"

int main(int argc, char** argv) {
    auto& defaults = vt::UserDefaults::standard();
    vt::registerApplicationDefaults(defaults);
    vt::Log::setSystemSink(vt::platform::makeSystemLogSink());
    vt::Log::bootstrap();

    QApplication qt(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(vt::product::kDisplayName));
    // The application lives in the tray: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    int status = 0;
    {
        vt::Application application(defaults, {});
        status = QApplication::exec();
    }
    // The services are stopped and their threads joined: the closing line is the last one.
    vt::NotificationCenter::defaultCenter().post(vt::kApplicationWillTerminateNotification);
    return status;
}
