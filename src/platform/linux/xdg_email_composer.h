#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/view_models/desktop_launcher.h"
#include "app/view_models/mail_composer.h"

namespace vt::platform {

// Composes with xdg-email, which hands the mail to the user's mail program,
// the attachment included where that program takes one.
class XdgEmailComposer final : public MailComposer {
public:
    using Launch = std::function<void(const std::vector<std::string>&, LaunchDone)>;
    using FindProgram = std::function<bool(const std::string&)>;

    // `launch` starts an argument vector without a shell; `findProgram` looks a program up in PATH.
    XdgEmailComposer(Launch launch, FindProgram findProgram);

    bool isAvailable() override;
    void compose(const std::string& recipient, const std::string& subject, const std::string& body,
                 const std::optional<std::filesystem::path>& attachment,
                 std::function<void(bool composed)> done) override;

    // The command line: every value a separate argument, UTF-8 declared.
    static std::vector<std::string> arguments(const std::string& recipient, const std::string& subject,
                                              const std::string& body,
                                              const std::optional<std::filesystem::path>& attachment);

private:
    Launch launch_;
    FindProgram findProgram_;
};

}  // namespace vt::platform
