#include "platform/linux/xdg_email_composer.h"

namespace vt::platform {

namespace {
constexpr const char* kProgram = "xdg-email";
}

XdgEmailComposer::XdgEmailComposer(Launch launch, FindProgram findProgram)
    : launch_(std::move(launch)), findProgram_(std::move(findProgram)) {}

bool XdgEmailComposer::isAvailable() { return findProgram_(kProgram); }

void XdgEmailComposer::compose(const std::string& recipient, const std::string& subject, const std::string& body,
                               const std::optional<std::filesystem::path>& attachment,
                               std::function<void(bool composed)> done) {
    // "xdg-email: no method available" and the like end with a non-zero status.
    launch_(arguments(recipient, subject, body, attachment), [done = std::move(done)](const LaunchResult& result) {
        if (done) done(result.succeeded());
    });
}

std::vector<std::string> XdgEmailComposer::arguments(const std::string& recipient, const std::string& subject,
                                                     const std::string& body,
                                                     const std::optional<std::filesystem::path>& attachment) {
    std::vector<std::string> args = {kProgram, "--utf8", "--subject", subject, "--body", body};
    if (attachment) {
        args.emplace_back("--attach");
        args.push_back(attachment->string());
    }
    // xdg-email takes no "--"; the recipient is the product's own address, never an option.
    args.push_back(recipient);
    return args;
}

}  // namespace vt::platform
