#include "app/view_models/support_mail.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "app/localizer.h"
#include "core/build_info.h"
#include "core/log.h"
#include "core/setting_keys.h"
#include "core/support_bundle.h"

namespace vt {

namespace {

constexpr std::string_view kSeparator = "----------------";

// "2025-01-31T14:05:09Z"
std::string internetTimestamp(std::chrono::system_clock::time_point date) {
    const auto secs = std::chrono::floor<std::chrono::seconds>(date);
    const auto t = static_cast<std::time_t>(secs.time_since_epoch().count());
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

const char* flag(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string keyboardLayoutsText(const std::vector<std::string>& layouts) {
    std::string text = "[";
    for (std::size_t i = 0; i < layouts.size(); ++i) {
        if (i > 0) text += ", ";
        text += "\"" + layouts[i] + "\"";
    }
    return text + "]";
}

std::string supportMailBody(const SupportMailTexts& texts, const SupportMailFacts& facts,
                            std::chrono::system_clock::time_point timestamp) {
    std::string body;
    body += texts.yourMessage;
    body += "\n\n\n\n\n";
    body += texts.diagnosticHeading;
    body += "\n";
    body += kSeparator;
    body += "\n";
    auto line = [&](std::string_view prefix, std::string_view value) {
        body += prefix;
        body += value;
        body += "\n";
    };
    line("Timestamp (UTC): ", internetTimestamp(timestamp));
    line("OS Version: ", facts.operatingSystem);
    line("App Version: ", facts.appVersion.value_or("unknown") + " (" + facts.buildNumber.value_or("unknown") + ")");
    line("Distribution: Direct", "");
    line("Device: ", facts.device.value_or("unknown"));
    line("Permissions granted: ", flag(facts.permissionsGranted));
    line("Locale: ", facts.languageCode);
    line("Keyboard locales: ", keyboardLayoutsText(facts.keyboardLayouts));
    line("Allow new requests: ", flag(facts.allowNewRequests));
    line("Profile: ", std::to_string(facts.selectedProfile));
    line("Support bundle file: ", facts.bundleName + ".zip");
    body += kSeparator;
    return body;
}

std::string languageCodeOfLocale(std::string_view locale) {
    const auto end = locale.find_first_of("_.@");
    const auto language = locale.substr(0, end);
    if (language.size() < 2 || language.size() > 3) return "en";  // "C", "POSIX", "", junk
    for (char c : language)
        if (c < 'a' || c > 'z') return "en";
    return std::string(language);
}

std::string currentLanguageCode() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value) return languageCodeOfLocale(value);
    }
    return "en";
}

std::string percentEncoded(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size() * 3);
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c)) {
            encoded += ch;
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 0x0F];
        }
    }
    return encoded;
}

std::optional<std::string> mailtoLink(std::string_view address, std::string_view subject, std::string_view body) {
    if (address.empty()) return std::nullopt;
    // The address keeps its "@"; anything else outside the unreserved set is encoded too.
    std::string path;
    for (std::size_t start = 0;;) {
        const auto at = address.find('@', start);
        path +=
            percentEncoded(address.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        path += '@';
        start = at + 1;
    }
    return "mailto:" + path + "?subject=" + percentEncoded(subject) + "&body=" + percentEncoded(body);
}

std::shared_ptr<SupportMail> SupportMail::create(Dependencies deps) {
    return std::shared_ptr<SupportMail>(new SupportMail(std::move(deps)));
}

SupportMail::SupportMail(Dependencies deps) : deps_(std::move(deps)) {
    if (!deps_.supportDirectory) deps_.supportDirectory = &SupportBundleBuilder::defaultSupportDirectory;
    if (!deps_.systemFacts) deps_.systemFacts = &SupportMail::currentSystemFacts;
    if (!deps_.now) deps_.now = &std::chrono::system_clock::now;
}

SupportMailFacts SupportMail::currentSystemFacts() {
    SupportMailFacts facts;
    facts.operatingSystem = Log::operatingSystemVersion();
    facts.appVersion = build_info::version;
    facts.buildNumber = build_info::build;
    facts.device = Log::hardwareModel();
    return facts;
}

void SupportMail::createSupportMail(std::function<void()> done) {
    LogChannel::general().log(AppLogLevel::information, "MainViewModel: Creating contact support mail");

    auto facts = deps_.systemFacts();
    facts.languageCode = currentLanguageCode();
    facts.keyboardLayouts = deps_.keyboardLayouts ? deps_.keyboardLayouts() : std::vector<std::string>{};
    facts.bundleName = SupportBundleBuilder::makeBundleName(deps_.now());
    facts.permissionsGranted =
        deps_.permissions && deps_.permissions->isAccessibilityTrusted() && deps_.permissions->isBluetoothAllowed();
    if (deps_.defaults) {
        facts.allowNewRequests = deps_.defaults->boolForKey(setting_keys::kAllowRequests);
        facts.selectedProfile = deps_.defaults->integerForKey(setting_keys::kSelectedProfile);
    }
    // The time stamp is taken anew when the block is written.
    auto body = supportMailBody({localized("mail_your_message"), localized("mail_diagnostic")}, facts, deps_.now());

    // Back on the main actor with the outcome, whoever delivers it.
    auto finish = [weak = weak_from_this(), main = deps_.main, body, done = std::move(done)](
                      std::exception_ptr failure, std::filesystem::path bundle) mutable {
        main->post([weak, body = std::move(body), failure, bundle = std::move(bundle), done = std::move(done)] {
            if (auto self = weak.lock()) {
                if (failure)
                    self->composeSupportEmailWithoutBundle(body, failure);
                else
                    self->composeSupportEmail(body, bundle);
            }
            if (done) done();
        });
    };

    std::error_code folderError;
    const auto folder = deps_.supportDirectory(folderError);
    if (!folder) {
        finish(
            std::make_exception_ptr(SupportBundleError(SupportBundleError::Kind::stagingFailed, folderError.message())),
            {});
        return;
    }
    SupportBundleBuilder builder(deps_.writer ? deps_.writer : Log::currentWriter(), *folder, deps_.maxBundleBytes,
                                 deps_.now);
    builder.createBundle(facts.bundleName, std::move(body), std::move(finish));
}

void SupportMail::composeSupportEmail(const std::string& body, const std::filesystem::path& bundle) {
    // The attachment must still be a regular file of ours when it is handed over.
    std::error_code ec;
    std::optional<std::filesystem::path> attachment;
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(bundle, ec))) {
        attachment = bundle;
    } else {
        LogChannel::general().log(AppLogLevel::error,
                                  "MainViewModel: Failed to create NSItemProvider for " + bundle.string());
    }
    send(body, attachment, bundle);
}

void SupportMail::composeSupportEmailWithoutBundle(const std::string& body, const std::exception_ptr& error) {
    std::optional<LogError> attached;
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        attached = LogError(e);
    } catch (...) {
        attached = LogError("unknown error");
    }
    LogChannel::general().log(AppLogLevel::error, "MainViewModel: Failed to create support bundle", attached);
    send(body, std::nullopt, std::nullopt);
}

void SupportMail::send(const std::string& body, const std::optional<std::filesystem::path>& attachment,
                       const std::optional<std::filesystem::path>& bundleURL) {
    const auto subject = localized("mail_subject");
    if (deps_.composer && deps_.composer->isAvailable()) {
        deps_.composer->compose(deps_.supportAddress, subject, body, attachment,
                                [weak = weak_from_this(), subject, body, bundleURL](bool composed) {
                                    if (composed) return;
                                    if (auto self = weak.lock()) self->fallBackToMailto(subject, body, bundleURL);
                                });
        return;
    }
    fallBackToMailto(subject, body, bundleURL);
}

void SupportMail::fallBackToMailto(const std::string& subject, const std::string& body,
                                   const std::optional<std::filesystem::path>& bundleURL) {
    LogChannel::general().log(AppLogLevel::warning,
                              "MainViewModel: composeEmail sharing service unavailable, falling back to mailto");
    if (bundleURL && deps_.revealer) deps_.revealer->reveal(*bundleURL);
    openMailtoFallback(subject, body, bundleURL);
}

void SupportMail::openMailtoFallback(const std::string& subject, const std::string& body,
                                     const std::optional<std::filesystem::path>& bundle) {
    const auto link = mailtoLink(deps_.supportAddress, subject, body);
    if (!link) {
        LogChannel::general().log(AppLogLevel::error, "MainViewModel: Failed to create mailto URL");
        reportNothingOpened(bundle);
        return;
    }
    if (!deps_.launcher) {
        reportNothingOpened(bundle);
        return;
    }
    deps_.launcher->openUrl(*link, [weak = weak_from_this(), bundle](const LaunchResult& result) {
        if (result.succeeded()) return;
        if (auto self = weak.lock()) self->reportNothingOpened(bundle);
    });
}

void SupportMail::reportNothingOpened(const std::optional<std::filesystem::path>& bundleURL) {
    LogChannel::general().log(AppLogLevel::error,
                              "MainViewModel: No program took the support mail; showing the support address");
    if (deps_.showNothingOpened) deps_.showNothingOpened(deps_.supportAddress, bundleURL);
}

}  // namespace vt
