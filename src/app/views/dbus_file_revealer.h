#pragma once

#include <QString>
#include <memory>

#include "core/desktop/desktop_launcher.h"
#include "core/desktop/mail_composer.h"

namespace vt {

// Shows a file selected in the desktop's file manager over the session bus
// (org.freedesktop.FileManager1.ShowItems); without one, opens its folder.
class DBusFileRevealer final : public FileRevealer {
public:
    static constexpr const char* kService = "org.freedesktop.FileManager1";
    static constexpr const char* kPath = "/org/freedesktop/FileManager1";

    // `busName` names a Qt bus connection; empty for the session bus.
    explicit DBusFileRevealer(std::shared_ptr<DesktopLauncher> launcher, QString busName = {});
    void reveal(const std::filesystem::path& file) override;

private:
    void openFolder(const std::filesystem::path& file);

    std::shared_ptr<DesktopLauncher> launcher_;
    QString busName_;
};

}  // namespace vt
