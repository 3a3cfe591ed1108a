#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/async/main_actor.h"
#include "core/desktop/desktop_launcher.h"
#include "core/desktop/mail_composer.h"
#include "core/log_writer.h"
#include "core/user_defaults.h"
#include "presentation/permission_provider.h"

namespace vt {

// The values of the mail's diagnostic block, gathered when the mail is made.
struct SupportMailFacts {
    std::string operatingSystem;
    std::optional<std::string> appVersion;
    std::optional<std::string> buildNumber;
    std::optional<std::string> device;
    bool permissionsGranted = false;
    std::string languageCode = "en";
    std::vector<std::string> keyboardLayouts;
    bool allowNewRequests = true;
    long long selectedProfile = 0;
    std::string bundleName;
};

// The localised pieces of the mail.
struct SupportMailTexts {
    std::string yourMessage;
    std::string diagnosticHeading;
};

// The mail body: the greeting, four empty lines, the heading and the diagnostic
// block between two separators, without a final line feed. `timestamp` is the
// time the block is written.
std::string supportMailBody(const SupportMailTexts& texts, const SupportMailFacts& facts,
                            std::chrono::system_clock::time_point timestamp);

// ["us", "de(nodeadkeys)"]; [] for none.
std::string keyboardLayoutsText(const std::vector<std::string>& layouts);

// The language of a POSIX locale name: "de_DE.UTF-8" gives "de"; "C", "POSIX",
// an empty or malformed name give "en".
std::string languageCodeOfLocale(std::string_view locale);
// The language of the user's messages locale (LC_ALL, LC_MESSAGES, LANG).
std::string currentLanguageCode();

// Every byte but the unreserved characters (letters, digits, "-", ".", "_", "~")
// as %XX, so "&", "=", "+", "#" and line feeds cannot change the link's meaning.
std::string percentEncoded(std::string_view text);

// "mailto:<address>?subject=...&body=..."; no value when the address is empty.
std::optional<std::string> mailtoLink(std::string_view address, std::string_view subject, std::string_view body);

// The "contact support" command: writes the diagnostic mail, builds the support
// bundle and hands both to the desktop's mail composer; without a composer, or
// when it fails, it shows the bundle in the file manager and opens a mailto:
// link; when that fails too, it shows the address and the bundle's path.
// Main actor only.
class SupportMail : public std::enable_shared_from_this<SupportMail> {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    struct Dependencies {
        MainActor* main = nullptr;
        UserDefaults* defaults = nullptr;
        std::shared_ptr<PermissionProvider> permissions;
        std::function<std::vector<std::string>()> keyboardLayouts;
        std::shared_ptr<MailComposer> composer;
        std::shared_ptr<FileRevealer> revealer;
        std::shared_ptr<DesktopLauncher> launcher;
        // The log writer whose day files go into the bundle; none for Log::currentWriter().
        std::shared_ptr<JsonLinesFileLogWriter> writer;
        // Where bundles are built; the private temporary folder's "Support" unless a test gives its own.
        std::function<std::optional<std::filesystem::path>(std::error_code&)> supportDirectory;
        std::int64_t maxBundleBytes = 10'485'760;
        Clock now = &std::chrono::system_clock::now;
        // The facts that come from the build and the machine; tests fix them.
        std::function<SupportMailFacts()> systemFacts;
        std::string supportAddress;
        // Nothing could take the mail (no composer, and no program for mailto:
        // links): tells the user where to write and where the bundle is.
        std::function<void(const std::string& address, const std::optional<std::filesystem::path>& bundle)>
            showNothingOpened;
    };

    static std::shared_ptr<SupportMail> create(Dependencies deps);

    // Returns once the bundle is being built, off the main actor; the mail is
    // composed on a later turn of the main actor. Never fails toward its caller;
    // `done` (tests) runs after the mail was handed over.
    void createSupportMail(std::function<void()> done = nullptr);

    void composeSupportEmail(const std::string& body, const std::filesystem::path& bundle);
    void composeSupportEmailWithoutBundle(const std::string& body, const std::exception_ptr& error);
    void openMailtoFallback(const std::string& subject, const std::string& body,
                            const std::optional<std::filesystem::path>& bundle = std::nullopt);

    // The facts of this machine and build: OS, version, device; the rest default.
    static SupportMailFacts currentSystemFacts();

private:
    // Each run keeps its own state, so two runs at once do not meet.
    void send(const std::string& body, const std::optional<std::filesystem::path>& attachment,
              const std::optional<std::filesystem::path>& bundleURL);
    void fallBackToMailto(const std::string& subject, const std::string& body,
                          const std::optional<std::filesystem::path>& bundleURL);
    void reportNothingOpened(const std::optional<std::filesystem::path>& bundleURL);

    explicit SupportMail(Dependencies deps);

    Dependencies deps_;
};

}  // namespace vt
