#include "app/views/dbus_file_revealer.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QUrl>

namespace vt {

namespace {
void openFolderOf(const std::shared_ptr<DesktopLauncher>& launcher, const std::filesystem::path& file) {
    if (!launcher) return;
    const auto folder = QUrl::fromLocalFile(QString::fromStdString(file.parent_path().string()));
    launcher->openUrl(folder.toString(QUrl::FullyEncoded).toStdString());
}
}  // namespace

DBusFileRevealer::DBusFileRevealer(std::shared_ptr<DesktopLauncher> launcher, QString busName)
    : launcher_(std::move(launcher)), busName_(std::move(busName)) {}

void DBusFileRevealer::reveal(const std::filesystem::path& file) {
    auto bus = busName_.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(busName_);
    if (!bus.isConnected()) {
        openFolder(file);
        return;
    }
    auto call = QDBusMessage::createMethodCall(kService, kPath, kService, "ShowItems");
    const auto uri = QUrl::fromLocalFile(QString::fromStdString(file.string())).toString(QUrl::FullyEncoded);
    call << QStringList{uri} << QString();
    // Asynchronous: no file manager must never stall the main thread.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), nullptr);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [launcher = launcher_, file](QDBusPendingCallWatcher* w) {
                         const bool failed = QDBusPendingReply<>(*w).isError();
                         w->deleteLater();
                         if (failed) openFolderOf(launcher, file);
                     });
}

void DBusFileRevealer::openFolder(const std::filesystem::path& file) {
    openFolderOf(launcher_, file);
}

}  // namespace vt
