// The application in this process on a private X server: a phone from the
// tests pairs through the real pairing popover and connect-request dialog.
#include <gtest/gtest.h>

#include <QPushButton>
#include <X11/keysym.h>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <variant>

#include "app/application.h"
#include "app/view_models/app_entry.h"
#include "connection/core_data_manager.h"
#include "connection/paired_device_store_lookup.h"
#include "connection/pairing_qr.h"
#include "support/log_capture.h"
#include "support/phone_client.h"
#include "support/temp_dir.h"
#include "x11_app.h"

namespace vt::test {
namespace {

constexpr const char* kDataListenerPrefix =
    "SocketTransport: Listener for category { ConnectionCategory: Data } is ready at ";

QWidget* visibleTopLevel(const char* name) {
    for (auto* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String(name) && w->isVisible()) return w;
    return nullptr;
}

// What zbar reads in the picture, as the phone's camera would.
std::string decodeQr(const std::string& png) {
    const std::string command = "zbarimg --raw -q '" + png + "' 2>/dev/null";
    std::string out;
    if (auto* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (auto n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        ::pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

bool isPaired(const Uuid& id) {
    const auto result =
        PairedDeviceStoreLookup(CoreDataManager::shared().persistentStoreContainer()).fetchPairedDeviceIds();
    const auto* ids = std::get_if<std::vector<std::optional<Uuid>>>(&result);
    if (!ids) return false;
    for (const auto& stored : *ids)
        if (stored == id) return true;
    return false;
}

TEST(PairingEndToEndTest, ThePopoverCodeLeadsToTheListenerAndAClickOnYesPairsTheFirstOfTwoNewPhones) {
    if (!x11App()) GTEST_SKIP() << "no Xvfb";
    if (std::system("command -v zbarimg >/dev/null 2>&1") != 0) GTEST_SKIP() << "zbarimg is not installed";
    // The application's folders live in the test's own place.
    TempDir home;
    for (auto [variable, folder] : {std::pair{"XDG_CONFIG_HOME", "config"}, std::pair{"XDG_DATA_HOME", "data"},
                                    std::pair{"XDG_CACHE_HOME", "cache"}, std::pair{"XDG_RUNTIME_DIR", "runtime"}}) {
        std::filesystem::create_directories(home / folder);
        std::filesystem::permissions(home / folder, std::filesystem::perms::owner_all);
        ::setenv(variable, (home / folder).c_str(), 1);
    }
    LogCapture log;
    UserDefaults defaults{home / "settings.json"};
    registerApplicationDefaults(defaults);
    auto application = std::make_unique<Application>(defaults, Application::Options{false});

    std::optional<std::uint16_t> port;
    ASSERT_TRUE(processUntil([&] {
        const auto ready = log.withPrefix(AppLogLevel::information, LogChannel::network(), kDataListenerPrefix);
        if (ready.empty()) return false;
        const auto& text = ready.back().text;
        port = static_cast<std::uint16_t>(std::stoi(text.substr(text.rfind(':') + 1)));
        return application->connection()->networkAddressImage().has_value();
    })) << log.dump();
    const auto link = application->connection()->networkAddressImage()->link;
    EXPECT_NE(link.find("&port=" + std::to_string(*port)), std::string::npos) << link;

    // The code on screen reads as the running listener's link.
    MenuBarViewModel::shared()->showQRCodePopover();
    QWidget* popover = nullptr;
    ASSERT_TRUE(processUntil([&] { return (popover = visibleTopLevel("pairing-popover")) != nullptr; }));
    const auto png = (home / "popover.png").string();
    ASSERT_TRUE(popover->grab().save(QString::fromStdString(png)));
    EXPECT_EQ(decodeQr(png), link);

    // A new phone asks; the dialog closes the popover and shows.
    const auto first = Uuid::random(), second = Uuid::random();
    auto firstPhone = std::make_shared<PhoneClient>(*port);
    auto firstAnswer = std::async(std::launch::async,
                                  [firstPhone, first] { return firstPhone->requestConnect(first, "Ann's phone"); });
    QWidget* dialog = nullptr;
    ASSERT_TRUE(processUntil([&] { return (dialog = visibleTopLevel("connect-request-dialog")) != nullptr; }))
        << log.dump();
    EXPECT_TRUE(processUntil([] { return visibleTopLevel("pairing-popover") == nullptr; }));

    // Another new phone while it shows is refused at once, without a second dialog.
    auto secondPhone = std::make_shared<PhoneClient>(*port);
    auto secondAnswer = std::async(
        std::launch::async, [secondPhone, second] { return secondPhone->requestConnect(second, "Bob's phone"); });
    ASSERT_TRUE(
        processUntil([&] { return secondAnswer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_FALSE(secondAnswer.get().has_value());
    EXPECT_EQ(log.count("Showing connect-request dialog for"), 1u) << log.dump();

    ASSERT_TRUE(waitForActiveWindow(dialog));
    auto* yes = dialog->findChild<QPushButton*>("yes");
    ASSERT_NE(yes, nullptr);
    clickCentre(yes);
    ASSERT_TRUE(
        processUntil([&] { return firstAnswer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    const auto token = firstAnswer.get();
    ASSERT_TRUE(token.has_value()) << log.dump();
    EXPECT_EQ(token->size(), 16u);
    EXPECT_TRUE(processUntil([&] { return isPaired(first); }));
    EXPECT_FALSE(isPaired(second));

    firstPhone->close();
    secondPhone->close();
    application.reset();
}

}  // namespace
}  // namespace vt::test
