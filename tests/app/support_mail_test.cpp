#include "app/view_models/support_mail.h"

#include <gtest/gtest.h>

#include <future>
#include <zip.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <fstream>

#include "app/localizer.h"
#include "app/view_models/app_entry.h"
#include "core/support_bundle.h"
#include "platform/linux/xdg_desktop_launcher.h"
#include "platform/linux/xdg_email_composer.h"
#include "recording_launcher.h"
#include "support/counting_main_actor.h"
#include "support/fake_permissions.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using TimePoint = system_clock::time_point;

// 2025-01-31T14:05:09.123Z
const TimePoint kNow = TimePoint(seconds(1738332309)) + milliseconds(123);

SupportMailFacts goldenFacts() {
    SupportMailFacts facts;
    facts.operatingSystem = "Debian GNU/Linux 12 (bookworm) (Linux 6.1.0-18-amd64)";
    facts.appVersion = "1.0.0";
    facts.buildNumber = "42";
    facts.device = "ThinkPad X1 Carbon";
    facts.permissionsGranted = true;
    facts.languageCode = "de";
    facts.keyboardLayouts = {"us", "de(nodeadkeys)"};
    facts.allowNewRequests = true;
    facts.selectedProfile = 2;
    facts.bundleName = "vantorelle-desktop-support-20250131-140509-123";
    return facts;
}

TEST(SupportMailBody, Golden) {
    const auto body = supportMailBody({"Your message:", "Diagnostic information"}, goldenFacts(), kNow);
    EXPECT_EQ(body,
              "Your message:\n"
              "\n\n\n\n"
              "Diagnostic information\n"
              "----------------\n"
              "Timestamp (UTC): 2025-01-31T14:05:09Z\n"
              "OS Version: Debian GNU/Linux 12 (bookworm) (Linux 6.1.0-18-amd64)\n"
              "App Version: 1.0.0 (42)\n"
              "Distribution: Direct\n"
              "Device: ThinkPad X1 Carbon\n"
              "Permissions granted: true\n"
              "Locale: de\n"
              "Keyboard locales: [\"us\", \"de(nodeadkeys)\"]\n"
              "Allow new requests: true\n"
              "Profile: 2\n"
              "Support bundle file: vantorelle-desktop-support-20250131-140509-123.zip\n"
              "----------------");
}

TEST(SupportMailBody, MissingValuesShowUnknownAndEmptyBrackets) {
    auto facts = goldenFacts();
    facts.buildNumber.reset();
    facts.device.reset();
    facts.keyboardLayouts.clear();
    facts.permissionsGranted = false;
    facts.allowNewRequests = false;
    const auto body = supportMailBody({"m", "d"}, facts, kNow);
    EXPECT_NE(body.find("\nApp Version: 1.0.0 (unknown)\n"), std::string::npos) << body;
    EXPECT_NE(body.find("\nDevice: unknown\n"), std::string::npos);
    EXPECT_NE(body.find("\nKeyboard locales: []\n"), std::string::npos);
    EXPECT_NE(body.find("\nPermissions granted: false\n"), std::string::npos);
    EXPECT_NE(body.find("\nAllow new requests: false\n"), std::string::npos);
    facts.appVersion.reset();
    EXPECT_NE(supportMailBody({"m", "d"}, facts, kNow).find("\nApp Version: unknown (unknown)\n"), std::string::npos);
}

TEST(SupportMailLocale, LanguageCodeOfLocaleNames) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"de_DE.UTF-8", "de"}, {"fr_CA", "fr"},     {"en_GB@euro", "en"}, {"ast_ES.UTF-8", "ast"},
        {"C", "en"},           {"C.UTF-8", "en"},   {"POSIX", "en"},      {"", "en"},
        {"DE_de", "en"},       {"../../etc", "en"}, {"pt.UTF-8", "pt"},
    };
    for (const auto& [locale, code] : cases) EXPECT_EQ(languageCodeOfLocale(locale), code) << locale;
}

// The link's values are percent-decoded back to exactly what went in.
std::string percentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

TEST(SupportMailLink, EncodesEveryReservedCharacter) {
    const std::string subject = "Help & support = fast + easy #1";
    const std::string body = "line one\nline two?\r\nä/€ 100%";
    const auto link = mailtoLink("support@vantorelle.app", subject, body);
    ASSERT_TRUE(link);
    EXPECT_EQ(*link,
              "mailto:support@vantorelle.app?subject=Help%20%26%20support%20%3D%20fast%20%2B%20easy%20%231"
              "&body=line%20one%0Aline%20two%3F%0D%0A%C3%A4%2F%E2%82%AC%20100%25");
    // Exactly one "?" and one "&" of the link's own: no value can add a field.
    EXPECT_EQ(std::count(link->begin(), link->end(), '?'), 1);
    EXPECT_EQ(std::count(link->begin(), link->end(), '&'), 1);
    const auto query = link->substr(link->find('?') + 1);
    EXPECT_EQ(percentDecoded(query.substr(8, query.find('&') - 8)), subject);
    EXPECT_EQ(percentDecoded(query.substr(query.find("&body=") + 6)), body);
    EXPECT_FALSE(mailtoLink("", subject, body));
}

TEST(SupportMailComposer, XdgEmailGetsEachValueAsOneArgument) {
    EXPECT_EQ(
        platform::XdgEmailComposer::arguments("support@vantorelle.app", "S; rm -rf ~", "B\n$(x)",
                                              fs::path("/run/user/0/vantorelle-desktop/Support/b.zip")),
        (std::vector<std::string>{"xdg-email", "--utf8", "--subject", "S; rm -rf ~", "--body", "B\n$(x)", "--attach",
                                  "/run/user/0/vantorelle-desktop/Support/b.zip", "support@vantorelle.app"}));
    EXPECT_EQ(platform::XdgEmailComposer::arguments("a@b", "S", "B", std::nullopt),
              (std::vector<std::string>{"xdg-email", "--utf8", "--subject", "S", "--body", "B", "a@b"}));

    std::vector<std::vector<std::string>> launched;
    std::optional<int> exitStatus = 0;
    platform::XdgEmailComposer composer(
        [&](const auto& args, LaunchDone done) {
            launched.push_back(args);
            done({exitStatus});
        },
        [](const std::string& program) { return program == "xdg-email"; });
    EXPECT_TRUE(composer.isAvailable());
    std::vector<bool> composed;
    composer.compose("a@b", "S", "B", std::nullopt, [&](bool ok) { composed.push_back(ok); });
    exitStatus = 3;  // "xdg-email: no method available"
    composer.compose("a@b", "S", "B", std::nullopt, [&](bool ok) { composed.push_back(ok); });
    exitStatus = std::nullopt;
    composer.compose("a@b", "S", "B", std::nullopt, [&](bool ok) { composed.push_back(ok); });
    EXPECT_EQ(launched.size(), 3u);
    EXPECT_EQ(composed, (std::vector<bool>{true, false, false}));
    platform::XdgEmailComposer missing([](const auto&, LaunchDone) {}, [](const std::string&) { return false; });
    EXPECT_FALSE(missing.isAvailable());
}

TEST(SupportMailLauncher, ReadsTheHelpersExitStatusAndLogsFailures) {
    test::LogCapture log;
    platform::XdgDesktopLauncher launcher;
    auto run = [&](std::vector<std::string> arguments) {
        std::promise<LaunchResult> ended;
        launcher.launch(arguments, [&](const LaunchResult& result) { ended.set_value(result); });
        return ended.get_future().get();
    };
    EXPECT_EQ(run({"sh", "-c", "exit 0"}).exitStatus, 0);
    EXPECT_TRUE(log.withPrefix(AppLogLevel::error, LogChannel::general(), "XdgDesktopLauncher:").empty());

    const auto failed = run({"sh", "-c", "echo 'xdg-email: no method available' >&2; exit 3"});
    EXPECT_EQ(failed.exitStatus, 3);
    EXPECT_FALSE(failed.succeeded());
    EXPECT_TRUE(
        log.hasExact(AppLogLevel::error, LogChannel::general(), "XdgDesktopLauncher: sh failed with exit status 3"))
        << log.dump();

    const auto missing = run({"vt-no-such-helper-program"});
    EXPECT_FALSE(missing.exitStatus);
    EXPECT_EQ(log.withPrefix(AppLogLevel::error, LogChannel::general(),
                             "XdgDesktopLauncher: Failed to start vt-no-such-helper-program")
                  .size(),
              1u)
        << log.dump();
}

// ---- the whole run ----

class RecordingComposer final : public MailComposer {
public:
    bool available = true;
    bool composes = true;  // false: the composer fails, as xdg-email does without a mail program
    struct Mail {
        std::string recipient, subject, body;
        std::optional<fs::path> attachment;
    };
    std::vector<Mail> mails;
    bool isAvailable() override { return available; }
    void compose(const std::string& recipient, const std::string& subject, const std::string& body,
                 const std::optional<fs::path>& attachment, std::function<void(bool)> done) override {
        mails.push_back({recipient, subject, body, attachment});
        done(composes);
    }
};

class RecordingRevealer final : public FileRevealer {
public:
    std::vector<fs::path> revealed;
    void reveal(const fs::path& file) override { revealed.push_back(file); }
};

std::string diagnosticsOf(const fs::path& archive) {
    int error = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &error);
    if (!za) return "<no archive>";
    std::string text;
    if (zip_file_t* f = zip_fopen(za, "diagnostics.txt", 0)) {
        char buf[4096];
        for (zip_int64_t n; (n = zip_fread(f, buf, sizeof buf)) > 0;) text.append(buf, std::size_t(n));
        zip_fclose(f);
    }
    zip_close(za);
    return text;
}

class SupportMailTest : public ::testing::Test {
protected:
    SupportMailTest() {
        registerApplicationDefaults(defaults);
        fs::create_directories(logs);
        std::ofstream(logs / "mac-app-20250131.jsonl") << "{\"message\":\"hello\"}\n";
    }

    std::shared_ptr<SupportMail> make() {
        SupportMail::Dependencies deps;
        deps.main = &main;
        deps.defaults = &defaults;
        deps.permissions = permissions;
        deps.keyboardLayouts = [] { return std::vector<std::string>{"us"}; };
        deps.composer = composer;
        deps.revealer = revealer;
        deps.launcher = launcher;
        deps.writer =
            std::make_shared<JsonLinesFileLogWriter>(logs, "mac-app", AppLogLevel::information,
                                                     std::make_shared<SerialQueue>("test.writer"), [] { return kNow; });
        deps.supportDirectory = [this](std::error_code&) -> std::optional<fs::path> { return support; };
        deps.maxBundleBytes = maxBundleBytes;
        deps.now = [] { return kNow; };
        deps.systemFacts = [] { return goldenFacts(); };
        deps.supportAddress = address;
        deps.showNothingOpened = [this](const std::string& shownAddress, const std::optional<fs::path>& bundle) {
            nothingOpened.push_back({shownAddress, bundle});
        };
        return SupportMail::create(std::move(deps));
    }
    // Starts a run and drives the main actor until the mail has been handed over.
    void run() {
        auto mail = make();
        bool finished = false;
        const auto posted = main.posts.load();
        mail->createSupportMail([&] { finished = true; });
        auto guard = asio::make_work_guard(context);
        // Also until the bundle's worker has returned from its post: the context
        // must not be destroyed while that thread still wakes it.
        ASSERT_TRUE(test::waitUntil([&] {
            context.run_one_for(milliseconds(20));
            return finished && main.posts.load() > posted;
        }));
    }
    std::string bundleName() const { return SupportBundleBuilder::makeBundleName(kNow); }

    test::TempDir tmp;
    fs::path logs = tmp / "Logs";
    fs::path support = tmp / "private" / "Support";
    UserDefaults defaults{tmp / "settings.json"};
    asio::io_context context;
    test::CountingMainActor main{context};
    std::shared_ptr<test::FakePermissionProvider> permissions = std::make_shared<test::FakePermissionProvider>();
    std::shared_ptr<RecordingComposer> composer = std::make_shared<RecordingComposer>();
    std::shared_ptr<RecordingRevealer> revealer = std::make_shared<RecordingRevealer>();
    std::shared_ptr<test::RecordingLauncher> launcher = std::make_shared<test::RecordingLauncher>();
    std::int64_t maxBundleBytes = SupportBundleBuilder::kDefaultMaxBundleBytes;
    std::string address = "support@vantorelle.app";
    std::vector<std::pair<std::string, std::optional<fs::path>>> nothingOpened;
    test::LogCapture logs_;
};

TEST_F(SupportMailTest, ComposesWithTheBundleAttached) {
    defaults.setInteger("SelectedProfile", 2);
    run();
    EXPECT_TRUE(logs_.hasExact(AppLogLevel::information, LogChannel::general(),
                               "MainViewModel: Creating contact support mail"));
    ASSERT_EQ(composer->mails.size(), 1u);
    const auto& mail = composer->mails[0];
    EXPECT_EQ(mail.recipient, "support@vantorelle.app");
    EXPECT_EQ(mail.subject, localized("mail_subject"));
    EXPECT_TRUE(mail.body.starts_with(localized("mail_your_message") + "\n\n\n\n\n" + localized("mail_diagnostic")));
    EXPECT_NE(mail.body.find("\nAllow new requests: true\n"), std::string::npos) << "the registered default";
    EXPECT_NE(mail.body.find("\nProfile: 2\n"), std::string::npos);
    EXPECT_NE(mail.body.find("\nKeyboard locales: [\"us\"]\n"), std::string::npos);
    EXPECT_NE(mail.body.find("\nPermissions granted: true\n"), std::string::npos);
    ASSERT_TRUE(mail.attachment);
    EXPECT_EQ(*mail.attachment, support / (bundleName() + ".zip"));
    EXPECT_EQ(diagnosticsOf(*mail.attachment), mail.body) << "the bundle carries the mail's own text";
    EXPECT_TRUE(revealer->revealed.empty());
    EXPECT_TRUE(launcher->urls.empty());
}

TEST_F(SupportMailTest, WithoutAComposerRevealsTheBundleAndOpensAMailtoLink) {
    composer->available = false;
    permissions->accessibilityTrusted = false;
    run();
    EXPECT_TRUE(logs_.hasExact(AppLogLevel::warning, LogChannel::general(),
                               "MainViewModel: composeEmail sharing service unavailable, falling back to mailto"));
    EXPECT_TRUE(composer->mails.empty());
    EXPECT_EQ(revealer->revealed, std::vector<fs::path>{support / (bundleName() + ".zip")});
    ASSERT_EQ(launcher->urls.size(), 1u);
    const auto& link = launcher->urls[0];
    EXPECT_TRUE(link.starts_with("mailto:support@vantorelle.app?subject=" + percentEncoded(localized("mail_subject")) +
                                 "&body="))
        << link;
    EXPECT_NE(link.find("%0APermissions%20granted%3A%20false%0A"), std::string::npos) << link;
    EXPECT_TRUE(link.ends_with("%0A----------------")) << "the whole body, line feeds encoded";
}

TEST_F(SupportMailTest, AComposerThatFailsFallsBackToTheMailtoLink) {
    composer->composes = false;
    run();
    EXPECT_EQ(composer->mails.size(), 1u);
    EXPECT_TRUE(logs_.hasExact(AppLogLevel::warning, LogChannel::general(),
                               "MainViewModel: composeEmail sharing service unavailable, falling back to mailto"));
    EXPECT_EQ(revealer->revealed, std::vector<fs::path>{support / (bundleName() + ".zip")});
    ASSERT_EQ(launcher->urls.size(), 1u);
    EXPECT_TRUE(launcher->urls[0].starts_with("mailto:"));
    EXPECT_TRUE(nothingOpened.empty()) << "the mailto: link was opened";
}

class SupportMailNothingOpensTest : public SupportMailTest, public ::testing::WithParamInterface<std::optional<int>> {};

TEST_P(SupportMailNothingOpensTest, TheAddressAndTheBundleAreShown) {
    composer->composes = false;
    launcher->exitStatus = GetParam();
    run();
    ASSERT_EQ(nothingOpened.size(), 1u);
    EXPECT_EQ(nothingOpened[0].first, "support@vantorelle.app");
    EXPECT_EQ(nothingOpened[0].second, support / (bundleName() + ".zip"));
    EXPECT_TRUE(fs::exists(*nothingOpened[0].second)) << "the bundle stays where it was built";
    EXPECT_TRUE(logs_.hasExact(AppLogLevel::error, LogChannel::general(),
                               "MainViewModel: No program took the support mail; showing the support address"));
}

// A mailto: helper that fails, and one that cannot be started at all.
INSTANTIATE_TEST_SUITE_P(Helpers, SupportMailNothingOpensTest, ::testing::Values(std::optional<int>(4), std::nullopt),
                         [](const auto& info) { return info.param ? std::string("fails") : std::string("missing"); });

TEST_F(SupportMailTest, AFailedBundleSendsTheMailAloneAndStillNamesIt) {
    maxBundleBytes = 10;
    run();
    const auto lines =
        logs_.withPrefix(AppLogLevel::error, LogChannel::general(), "MainViewModel: Failed to create support bundle");
    ASSERT_EQ(lines.size(), 1u) << logs_.dump();
    EXPECT_EQ(lines[0].text, "MainViewModel: Failed to create support bundle exception=Support bundle is too large");
    ASSERT_EQ(composer->mails.size(), 1u);
    EXPECT_FALSE(composer->mails[0].attachment);
    EXPECT_NE(composer->mails[0].body.find("\nSupport bundle file: " + bundleName() + ".zip\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(support / (bundleName() + ".zip")));
}

TEST_F(SupportMailTest, AnUntrustedSupportFolderMeansNoBundleAndNoReveal) {
    composer->available = false;
    auto mail = [&] {
        SupportMail::Dependencies deps;
        deps.main = &main;
        deps.launcher = launcher;
        deps.revealer = revealer;
        deps.composer = composer;
        deps.supportDirectory = [](std::error_code& error) -> std::optional<fs::path> {
            error = std::make_error_code(std::errc::permission_denied);
            return std::nullopt;
        };
        deps.supportAddress = address;
        return SupportMail::create(std::move(deps));
    }();
    bool finished = false;
    mail->createSupportMail([&] { finished = true; });
    auto guard = asio::make_work_guard(context);
    ASSERT_TRUE(test::waitUntil([&] {
        context.run_one_for(milliseconds(20));
        return finished;
    }));
    EXPECT_EQ(
        logs_.withPrefix(AppLogLevel::error, LogChannel::general(), "MainViewModel: Failed to create support bundle")
            .size(),
        1u);
    EXPECT_TRUE(revealer->revealed.empty());
    EXPECT_EQ(launcher->urls.size(), 1u);
}

TEST_F(SupportMailTest, NoAddressNoLink) {
    composer->available = false;
    address.clear();
    run();
    EXPECT_TRUE(
        logs_.hasExact(AppLogLevel::error, LogChannel::general(), "MainViewModel: Failed to create mailto URL"));
    EXPECT_TRUE(launcher->urls.empty());
    EXPECT_EQ(nothingOpened.size(), 1u);
}

}  // namespace
}  // namespace vt
