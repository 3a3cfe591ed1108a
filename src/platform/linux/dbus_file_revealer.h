#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/async/main_actor.h"
#include "core/desktop/desktop_launcher.h"
#include "core/desktop/mail_composer.h"

namespace sdbus {
class IProxy;
}

namespace vt::platform {

// Shows a file selected in the desktop's file manager over the session bus
// (org.freedesktop.FileManager1.ShowItems); without one, opens its folder.
// Called on the main actor; the call is asynchronous, so a missing file
// manager never stalls it, and the fallback comes back to the main actor.
class DbusFileRevealer final : public FileRevealer {
public:
    static constexpr const char* kService = "org.freedesktop.FileManager1";
    static constexpr const char* kPath = "/org/freedesktop/FileManager1";

    // `busAddress`: a private bus for tests; none for the session bus.
    DbusFileRevealer(MainActor& main, std::shared_ptr<DesktopLauncher> launcher,
                     std::optional<std::string> busAddress = std::nullopt);
    ~DbusFileRevealer() override;
    DbusFileRevealer(const DbusFileRevealer&) = delete;
    DbusFileRevealer& operator=(const DbusFileRevealer&) = delete;

    void reveal(const std::filesystem::path& file) override;

private:
    void openFolder(const std::filesystem::path& file);

    MainActor& main_;
    std::shared_ptr<DesktopLauncher> launcher_;
    std::optional<std::string> busAddress_;
    std::unique_ptr<sdbus::IProxy> proxy_;  // made at the first reveal
};

}  // namespace vt::platform
