/*
 * Asks the file manager to select a file, through one D-Bus proxy that is kept for later calls.
 * Either kind of failure ends in opening the parent folder: an exception while connecting or
 * sending does so at once, an error reply does so later through the main actor.
 */
#include "platform/linux/dbus_file_revealer.h"

#include <sdbus-c++/sdbus-c++.h>

#include <vector>

#include "core/desktop/file_url.h"

namespace vt::platform {

DbusFileRevealer::DbusFileRevealer(MainActor& main, std::shared_ptr<DesktopLauncher> launcher,
                                   std::optional<std::string> busAddress)
    : main_(main), launcher_(std::move(launcher)), busAddress_(std::move(busAddress)) {}

// Stops and joins the bus thread: a reply still to come is dropped.
DbusFileRevealer::~DbusFileRevealer() = default;

void DbusFileRevealer::reveal(const std::filesystem::path& file) {
    try {
        if (!proxy_) {
            auto connection = busAddress_ ? sdbus::createSessionBusConnectionWithAddress(*busAddress_)
                                          : sdbus::createSessionBusConnection();
            // The proxy owns the connection and hears the reply on a thread of its own.
            proxy_ = sdbus::createProxy(std::move(connection), kService, kPath);
        }
        const std::vector<std::string> uris{fileUrl(file)};
        // The reply handler captures the actor's address and copies of the launcher and path
        // instead of `this`, so it touches no member from the bus thread.
        proxy_->callMethodAsync("ShowItems")
            .onInterface(kService)
            .withArguments(uris, std::string())
            .uponReplyInvoke([main = &main_, launcher = launcher_, file](const sdbus::Error* error) {
                if (!error) return;
                main->post([launcher, file] {
                    if (launcher) launcher->openUrl(fileUrl(file.parent_path()));
                });
            });
    } catch (const sdbus::Error&) {
        // Without this the next reveal would reuse the proxy that just failed; a null one makes it
        // connect afresh.
        proxy_.reset();
        openFolder(file);
    }
}

void DbusFileRevealer::openFolder(const std::filesystem::path& file) {
    if (launcher_) launcher_->openUrl(fileUrl(file.parent_path()));
}

}  // namespace vt::platform
