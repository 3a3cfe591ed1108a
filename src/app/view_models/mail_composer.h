#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vt {

// The desktop's mail composer (xdg-email on Linux): a new mail with the
// recipient, subject, body and, when given, the file attached. `done` hears on
// the main actor whether the composer took the mail.
class MailComposer {
public:
    virtual ~MailComposer() = default;
    virtual bool isAvailable() = 0;
    virtual void compose(const std::string& recipient, const std::string& subject, const std::string& body,
                         const std::optional<std::filesystem::path>& attachment,
                         std::function<void(bool composed)> done) = 0;
};

// Shows a file to the user in the desktop's file manager.
class FileRevealer {
public:
    virtual ~FileRevealer() = default;
    virtual void reveal(const std::filesystem::path& file) = 0;
};

}  // namespace vt
