#include <QApplication>
#include <QThreadPool>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/application.h"
#include "app/product.h"
#include "app/view_models/app_entry.h"
#include "app/view_models/pairing_notice.h"
#include "app/views/symbol_icon.h"
#include "core/heap_settings.h"
#include "core/log.h"
#include "core/notification_center.h"
#include "core/standard_folders.h"
#include "core/user_defaults.h"
#include "platform/linux/journald_log_sink.h"
#include "platform/linux/runtime_instance_lock.h"

int main(int argc, char** argv) {
    vt::applyHeapSettings();
    // One instance per user: a later start hands over to the running one before
    // it touches the settings, the log or the network.
    std::unique_ptr<vt::platform::RuntimeInstanceLock> instance;
    std::error_code folderError;
    if (const auto folder = vt::folders::privateTemporaryDirectory(folderError)) {
        instance = std::make_unique<vt::platform::RuntimeInstanceLock>(*folder);
        if (!instance->acquire()) {
            if (instance->askRunningInstanceToShow()) {
                std::printf("%s is already running; it shows its menu now.\n", vt::product::kDisplayName);
                return 0;
            }
            std::fprintf(stderr, "%s is already running but did not answer; not starting a second one.\n",
                         vt::product::kDisplayName);
            return 1;
        }
    }

    auto& defaults = vt::UserDefaults::standard();
    vt::registerApplicationDefaults(defaults);
    vt::Log::setSystemSink(vt::platform::makeSystemLogSink());
    vt::Log::bootstrap();

    QApplication qt(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(vt::product::kDisplayName));
    // Ties the windows to the installed desktop entry, and gives them the application's icon.
    QApplication::setDesktopFileName(QString::fromLatin1(vt::product::kApplicationId));
    QApplication::setWindowIcon(vt::applicationIcon());
    // The application lives in the tray: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    // Qt's raster engine hands every tall fill to the global thread pool in
    // slices; for our small animated windows the hand-offs cost far more than
    // they save (the guide's spreading rings took 40 % of a core instead of
    // under 10 %). Nothing of ours uses the pool otherwise.
    QThreadPool::globalInstance()->setMaxThreadCount(1);

    int status = 0;
    {
        vt::Application::Options options;
        options.instance = instance.get();
        options.noDesktop = std::getenv(vt::PairingNotice::kNoDesktopVariable) != nullptr;
        vt::Application application(defaults, options);
        status = QApplication::exec();
    }
    // The services are stopped and their threads joined: the closing line is the last one.
    vt::NotificationCenter::defaultCenter().post(vt::kApplicationWillTerminateNotification);
    return status;
}
