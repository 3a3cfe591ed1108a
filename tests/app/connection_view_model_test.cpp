#include "app/view_models/connection_view_model.h"

#include <gtest/gtest.h>

#include "app/view_models/app_entry.h"
#include "app_fixture.h"
#include "core/notification_center.h"
#include "core/setting_keys.h"
#include "presentation/guide_state.h"
#include "support/log_capture.h"

namespace vt::test {
namespace {

using Calls = std::vector<std::string>;

class ConnectionViewModelTest : public ::testing::Test, public ConnectionModelFixture {
protected:
    std::shared_ptr<ConnectionViewModel> make() { return ConnectionViewModel::create(dependencies()); }
    bool callsAre(const Calls& expected) {
        return runUntil([&] { return coordinator->calls.size() >= expected.size(); }) && coordinator->calls == expected;
    }
};

const Calls kFirstStart = {"setViewModelDelegate", "setViewModelDelegate done", "start", "start done"};

TEST_F(ConnectionViewModelTest, StartsWithAvailableTransportsNoCodeAndTheFirstStartQueued) {
    auto model = make();
    EXPECT_EQ(model->transportStates().at(TransportType::bluetooth), TransportState::available());
    EXPECT_EQ(model->transportStates().at(TransportType::network), TransportState::available());
    EXPECT_FALSE(model->networkAddressImage());
    EXPECT_TRUE(model->networkInterfaceOptions().empty());
    EXPECT_FALSE(model->selectedNetworkInterface());
    EXPECT_FALSE(model->isSelectedNetworkInterfaceAvailable());
    EXPECT_EQ(model->presenterFetchState(), PresenterFetchState::available());
    EXPECT_TRUE(model->allowNewRequests());
    EXPECT_TRUE(coordinator->calls.empty()) << "the start runs later, not inside create()";

    EXPECT_TRUE(callsAre(kFirstStart));
    EXPECT_EQ(coordinator->delegate.lock(), model);
}

TEST_F(ConnectionViewModelTest, SleepThenWakeRunsTheStopToItsEndBeforeTheStartBegins) {
    LogCapture logs;
    coordinator->hold("start");  // the first start is still running when the system sleeps
    coordinator->hold("stop");
    auto model = make();
    AppEntry entry(defaults, std::make_shared<FakePermissionProvider>(), nullptr, model);
    entry.handleWillSleep();
    entry.handleDidWake();
    EXPECT_TRUE(logs.hasExact(AppLogLevel::information, LogChannel::general(),
                              "ConnectionViewModel: System will sleep, stopping connections and observations"));
    EXPECT_TRUE(logs.hasExact(AppLogLevel::information, LogChannel::general(),
                              "ConnectionViewModel: System did wake up, starting connections and observations"));

    ASSERT_TRUE(runUntil([&] { return coordinator->calls.size() == 3; }));
    settle();
    EXPECT_EQ(coordinator->calls, (Calls{"setViewModelDelegate", "setViewModelDelegate done", "start"}));
    coordinator->release("start");
    ASSERT_TRUE(runUntil([&] { return coordinator->calls.size() == 5; }));
    settle();
    EXPECT_EQ(coordinator->calls.back(), "stop") << "the wake's start waits for the stop";
    coordinator->release("stop");
    EXPECT_TRUE(callsAre({"setViewModelDelegate", "setViewModelDelegate done", "start", "start done", "stop",
                          "stop done", "setViewModelDelegate", "setViewModelDelegate done", "start", "start done"}));
}

TEST_F(ConnectionViewModelTest, QuitWaitsForARunningStartThenStopsThenTerminatesOnce) {
    LogCapture logs;
    coordinator->hold("start");
    auto model = make();
    model->quitApplication();
    EXPECT_TRUE(
        logs.hasExact(AppLogLevel::information, LogChannel::general(), "ConnectionViewModel: Quitting application"));
    ASSERT_TRUE(runUntil([&] { return coordinator->calls.size() == 3; }));
    settle();
    EXPECT_EQ(terminations, 0);
    coordinator->release("start");
    ASSERT_TRUE(runUntil([&] { return terminations == 1; }));
    EXPECT_EQ(coordinator->calls,
              (Calls{"setViewModelDelegate", "setViewModelDelegate done", "start", "start done", "stop", "stop done"}));
    model->quitApplication();  // a second way out while the first has finished
    ASSERT_TRUE(runUntil([&] { return coordinator->calls.size() == 8; }));
    settle();
    EXPECT_EQ(terminations, 1);
}

TEST_F(ConnectionViewModelTest, QuitEndsTheApplicationWithAWarningWhenTheStopHangs) {
    LogCapture logs;
    coordinator->hold("stop");
    auto deps = dependencies();
    deps.quitTimeout = std::chrono::milliseconds(20);
    auto model = ConnectionViewModel::create(std::move(deps));
    model->quitApplication();
    ASSERT_TRUE(runUntil([&] { return terminations == 1; }));
    EXPECT_TRUE(logs.hasExact(AppLogLevel::warning, LogChannel::general(),
                              "ConnectionViewModel: Connection services did not stop in time; quitting anyway"))
        << logs.dump();
    EXPECT_EQ(coordinator->calls.back(), "stop");
    coordinator->release("stop");
    ASSERT_TRUE(runUntil([&] { return coordinator->calls.back() == "stop done"; }));
    settle();
    EXPECT_EQ(terminations, 1) << "the late stop does not end the application twice";
}

TEST_F(ConnectionViewModelTest, QuitStillTerminatesWhenTheModelIsGone) {
    auto model = make();
    ASSERT_TRUE(callsAre(kFirstStart));
    auto quit = model->stopConnectionsAndTerminate();
    auto start = model->startConnections();
    model.reset();
    asio::co_spawn(context, start(), asio::detached);
    asio::co_spawn(context, quit(), asio::detached);
    ASSERT_TRUE(runUntil([&] { return terminations == 1; }));
    settle();
    EXPECT_EQ(coordinator->calls, kFirstStart) << "neither the start nor the stop reach the coordinator";
}

TEST_F(ConnectionViewModelTest, ATransportReportSetsItsStateAndClearsOnlyItsOwnIconLevel) {
    auto model = make();
    menuBar->setIconType(MenuBarIconType::yellow, MenuBarIconTypeOrigin::network);
    menuBar->setIconType(MenuBarIconType::red, MenuBarIconTypeOrigin::presenter);
    int changes = 0;
    model->changed.connect([&] { ++changes; });

    model->updateTransportState(TransportState::poweredOff(), TransportType::network);
    EXPECT_EQ(model->transportStates().at(TransportType::network), TransportState::poweredOff());
    EXPECT_EQ(model->transportStates().at(TransportType::bluetooth), TransportState::available());
    EXPECT_FALSE(menuBar->iconTypes().contains(MenuBarIconTypeOrigin::network));
    EXPECT_EQ(menuBar->iconType(), MenuBarIconType::red);
    EXPECT_EQ(changes, 1);
}

TEST_F(ConnectionViewModelTest, AFetchStateOtherThanAvailableTurnsThePresenterOriginRed) {
    auto model = make();
    model->updatePresenterFetchState(PresenterFetchState::permissionMissing());
    EXPECT_EQ(menuBar->iconType(), MenuBarIconType::red);
    EXPECT_EQ(model->presenterFetchState(), PresenterFetchState::permissionMissing());
    model->updatePresenterFetchState(PresenterFetchState::appNotInstalled(PresenterAppType::keynote));
    EXPECT_EQ(menuBar->iconType(), MenuBarIconType::red);
    model->updatePresenterFetchState(PresenterFetchState::available());
    EXPECT_EQ(menuBar->iconType(), MenuBarIconType::normal);
    EXPECT_TRUE(menuBar->iconTypes().empty());
}

TEST_F(ConnectionViewModelTest, TheDataAddressBecomesThePairingCodeAndGoesAwayWithIt) {
    LogCapture logs;
    auto model = make();
    model->updateNetworkAddress(SocketAddress{"192.168.1.20", 631});
    ASSERT_TRUE(model->networkAddressImage());
    EXPECT_EQ(model->networkAddressImage()->link, QRCodeManager::pairingLink("192.168.1.20", 631));
    EXPECT_GT(model->networkAddressImage()->matrix.size, 0);
    EXPECT_TRUE(logs.hasExact(AppLogLevel::information, LogChannel::network(),
                              "QRCodeManager: Generating qr-code for 192.168.1.20:631"));

    model->updateNetworkAddress(std::nullopt);
    EXPECT_FALSE(model->networkAddressImage());
    model->updateNetworkAddress(SocketAddress{"fe80::1", 4000});
    ASSERT_TRUE(model->networkAddressImage());
    EXPECT_EQ(model->networkAddressImage()->link, QRCodeManager::pairingLink("fe80::1", 4000));
}

TEST_F(ConnectionViewModelTest, ACodeThatCannotBeMadeLeavesNoImage) {
    auto deps = dependencies();
    deps.generateQRCode = [](std::string_view, std::uint16_t) { return std::optional<PairingQrCode>(); };
    auto model = ConnectionViewModel::create(std::move(deps));
    model->updateNetworkAddress(SocketAddress{"10.0.0.2", 5000});
    EXPECT_FALSE(model->networkAddressImage());
}

TEST_F(ConnectionViewModelTest, TheInterfaceListIsTakenAsReported) {
    auto model = make();
    const NetworkInterfaceOption eth{"eth0", NetworkInterfaceKind::ethernet, "10.0.0.2", true};
    const NetworkInterfaceOption wlan{"wlan0", NetworkInterfaceKind::wifi, "192.168.1.3", false};
    model->updateNetworkInterfaces({{eth}, wlan, false});
    EXPECT_EQ(model->networkInterfaceOptions(), std::vector<NetworkInterfaceOption>{eth});
    EXPECT_EQ(model->selectedNetworkInterface(), wlan);
    EXPECT_FALSE(model->isSelectedNetworkInterfaceAvailable());
}

TEST_F(ConnectionViewModelTest, ChoosingAnInterfaceGoesBesideTheChainAndAnEmptyNameIsIgnored) {
    coordinator->hold("start");
    auto model = make();
    model->selectNetworkInterface("");
    model->selectNetworkInterface("wlan0");
    ASSERT_TRUE(runUntil([&] { return coordinator->selectedInterfaces.size() == 1; }));
    EXPECT_EQ(coordinator->selectedInterfaces, std::vector<std::string>{"wlan0"});
    coordinator->release("start");
}

TEST_F(ConnectionViewModelTest, TheSwitchIsStoredOnEveryWriteEvenWhenUnchanged) {
    auto model = make();
    ASSERT_TRUE(model->allowNewRequests());
    model->setAllowNewRequests(true);
    UserDefaults reread(defaults.file());
    EXPECT_TRUE(reread.objectForKey(setting_keys::kAllowRequests).has_value());
    model->setAllowNewRequests(false);
    UserDefaults again(defaults.file());
    EXPECT_FALSE(again.boolForKey(setting_keys::kAllowRequests));
}

TEST_F(ConnectionViewModelTest, CompletingTheGuideRerunsTheObservationGateBesideTheChain) {
    coordinator->hold("start");
    auto model = make();
    NotificationCenter::defaultCenter().post(guideDidComplete());
    ASSERT_TRUE(runUntil([&] {
        return std::find(coordinator->calls.begin(), coordinator->calls.end(), "gate done") != coordinator->calls.end();
    }));
    coordinator->release("start");
    model.reset();
    NotificationCenter::defaultCenter().post(guideDidComplete());  // the observer went with the model
    settle();
    EXPECT_EQ(std::count(coordinator->calls.begin(), coordinator->calls.end(), "gate"), 1);
}

}  // namespace
}  // namespace vt::test
