#include "transport/wifi/network_interfaces.h"

#include <gtest/gtest.h>

#include <ostream>

#include "support/log_capture.h"
#include "support/socket_transport_harness.h"

namespace vt {
namespace {

using namespace std::chrono_literals;
using test::SocketTransportHarness;
using test::waitUntil;
using Type = NetworkInterfaceType;
using Kind = NetworkInterfaceKind;

SystemInterfaceAddress entry(std::string name, std::string host, bool ipv4 = true) {
    SystemInterfaceAddress a;
    a.name = std::move(name);
    a.hasAddress = a.isUp = a.isRunning = true;
    a.family = ipv4 ? SystemInterfaceAddress::Family::ipv4 : SystemInterfaceAddress::Family::ipv6;
    a.numericHost = std::move(host);
    return a;
}

InterfaceAddressReader readerOf(std::vector<SystemInterfaceAddress> list, int* reads = nullptr) {
    return [list, reads]() -> std::optional<std::vector<SystemInterfaceAddress>> {
        if (reads) ++*reads;
        return list;
    };
}

std::vector<std::string> names(const std::vector<NetworkInterfaceDescriptor>& d) {
    std::vector<std::string> out;
    for (const auto& x : d) out.push_back(x.name);
    return out;
}

TEST(NetworkInterfacesTest, NaturalOrderComparesDigitRunsByValueAndLettersWithoutCase) {
    EXPECT_LT(naturalCompare("en2", "en10"), 0);
    EXPECT_GT(naturalCompare("en10", "en2"), 0);
    EXPECT_EQ(naturalCompare("EN0", "en0"), 0);
    EXPECT_LT(naturalCompare("bridge0", "en0"), 0);
    EXPECT_LT(naturalCompare("10.0.0.9", "10.0.0.12"), 0);
    EXPECT_LT(naturalCompare("en", "en0"), 0);
}

TEST(NetworkInterfacesTest, DescriptorsSkipLoopbackAndPeerToPeerInterfacesAndSortByName) {
    NetworkPath path = test::satisfiedPath({{"en10", Type::wiredEthernet},
                                            {"lo0", Type::other},
                                            {"lo", Type::loopback},
                                            {"awdl0", Type::other},
                                            {"Awdl1", Type::wifi},
                                            {"llw0", Type::other},
                                            {"ap1", Type::wifi},
                                            {"p2p0", Type::other},
                                            {"en2", Type::wifi},
                                            {"utun3", Type::other},
                                            {"en2", Type::wiredEthernet}},
                                           {Type::wiredEthernet});
    const auto d = networkInterfaceDescriptors(path);
    EXPECT_EQ(names(d), (std::vector<std::string>{"en2", "en10", "utun3"}));
    // One per name: the first gives the kind, a later one only adds path use.
    EXPECT_EQ(d[0], (NetworkInterfaceDescriptor{"en2", Kind::wifi, true}));
    EXPECT_EQ(d[1], (NetworkInterfaceDescriptor{"en10", Kind::ethernet, true}));
    EXPECT_EQ(d[2], (NetworkInterfaceDescriptor{"utun3", Kind::other, false}));
    EXPECT_TRUE(networkInterfaceDescriptors(test::satisfiedPath({}, {})).empty());
}

struct AddressCase {
    const char* name;
    std::vector<std::pair<std::string, bool>> addresses;  // text, is IPv4
    std::optional<std::string> chosen;
    friend void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }
};

class AddressChoiceTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(AddressChoiceTest, PicksOneUsableAddressIPv4First) {
    std::vector<NetworkInterfaceAddressRecord> records;
    for (const auto& [text, v4] : GetParam().addresses) records.push_back({"en0", text, v4});
    const auto options = networkInterfaceOptions({{"en0", Kind::ethernet, true}}, records);
    if (!GetParam().chosen) {
        EXPECT_TRUE(options.empty());
        return;
    }
    ASSERT_EQ(options.size(), 1u);
    EXPECT_EQ(options[0].ipAddress, *GetParam().chosen);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, AddressChoiceTest,
    ::testing::Values(
        AddressCase{"linkLocalV4Skipped", {{"169.254.3.4", true}, {"192.168.1.20", true}}, "192.168.1.20"},
        AddressCase{"onlyLinkLocal", {{"169.254.3.4", true}, {"fe80::1%en0", false}}, std::nullopt},
        AddressCase{"globalV6", {{"fe80::1%en0", false}, {"2001:db8::5", false}}, "2001:db8::5"},
        AddressCase{"naturalOrder", {{"10.0.0.12", true}, {"10.0.0.9", true}}, "10.0.0.9"},
        AddressCase{"v4BeforeV6", {{"2001:db8::5", false}, {"10.1.1.1", true}}, "10.1.1.1"},
        AddressCase{"unspecifiedAndLoopback",
                    {{"0.0.0.0", true}, {"::", false}, {"::1", false}, {"FE80::2", false}},
                    std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NetworkInterfacesTest, OptionsOrderPathUseThenKindThenName) {
    const std::vector<NetworkInterfaceAddressRecord> records{{"en0", "192.168.1.20", true},
                                                             {"en1", "10.0.0.5", true},
                                                             {"en10", "10.0.0.6", true},
                                                             {"utun0", "10.8.0.1", true}};
    auto options = networkInterfaceOptions({{"en0", Kind::wifi, true},
                                            {"en1", Kind::ethernet, false},
                                            {"en10", Kind::ethernet, false},
                                            {"utun0", Kind::other, false}},
                                           records);
    ASSERT_EQ(options.size(), 4u);
    EXPECT_EQ(options[0].interfaceName, "en0");
    EXPECT_EQ(options[1].interfaceName, "en1");
    EXPECT_EQ(options[2].interfaceName, "en10");
    EXPECT_EQ(options[3].interfaceName, "utun0");
    // Neither used: Ethernet comes before Wi-Fi.
    options = networkInterfaceOptions({{"en0", Kind::wifi, false}, {"en1", Kind::ethernet, false}}, records);
    EXPECT_EQ(options[0].interfaceName, "en1");
}

TEST(NetworkInterfacesTest, AddressRecordsFilterTheSystemListAndReadItOnlyWhenNeeded) {
    int reads = 0;
    auto down = entry("en0", "10.0.0.7");
    down.isRunning = false;
    auto loop = entry("en0", "10.0.0.8");
    loop.isLoopback = true;
    auto unnamed = entry("en0", "");
    unnamed.numericHost.reset();
    auto other = entry("en0", "x");
    other.family = SystemInterfaceAddress::Family::other;
    const auto read = readerOf({entry("en0", "10.0.0.1"), entry("en0", "10.0.0.1"), entry("en9", "10.0.0.2"), down,
                                loop, unnamed, other, entry("en0", "fe80::1%en0", false)},
                               &reads);
    auto records = interfaceAddressRecords({{"en0", Kind::ethernet, true}}, read);
    std::sort(records.begin(), records.end());
    EXPECT_EQ(records,
              (std::vector<NetworkInterfaceAddressRecord>{{"en0", "10.0.0.1", true}, {"en0", "fe80::1%en0", false}}));
    EXPECT_EQ(reads, 1);
    EXPECT_TRUE(interfaceAddressRecords({}, read).empty());
    EXPECT_EQ(reads, 1) << "no candidate interface, no system read";
    const InterfaceAddressReader failing = [] { return std::optional<std::vector<SystemInterfaceAddress>>{}; };
    EXPECT_TRUE(interfaceAddressRecords({{"en0", Kind::ethernet, true}}, failing).empty());
}

struct IpCase {
    const char* name;
    std::string text;
    std::optional<Bytes> bytes;
    friend void PrintTo(const IpCase& c, std::ostream* os) { *os << c.name; }
};

class IpAddressDataTest : public ::testing::TestWithParam<IpCase> {};

TEST_P(IpAddressDataTest, ConvertsOrLogs) {
    test::LogCapture logs;
    EXPECT_EQ(NetworkingManager::ipAddressData(GetParam().text), GetParam().bytes);
    EXPECT_EQ(logs.countExact(AppLogLevel::error, LogChannel::network(),
                              "NetworkingManager: Failed to convert ip string '" + GetParam().text + "' to Data"),
              GetParam().bytes ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Texts, IpAddressDataTest,
                         ::testing::Values(IpCase{"ipv4", "192.168.1.20", Bytes{0xC0, 0xA8, 0x01, 0x14}},
                                           IpCase{"ipv6", "2001:db8::5",
                                                  Bytes{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05}},
                                           IpCase{"zoneSuffix", "fe80::1%en0", std::nullopt},
                                           IpCase{"empty", "", std::nullopt},
                                           IpCase{"garbage", "not-an-ip", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the transport's choice ----

// A provider whose options the test sets; the path's descriptors are ignored.
struct SettableProvider {
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<NetworkInterfaceOption>> options =
        std::make_shared<std::vector<NetworkInterfaceOption>>();
    void set(std::vector<NetworkInterfaceOption> o) {
        std::lock_guard lock(*mutex);
        *options = std::move(o);
    }
    NetworkInterfaceProvider provider() const {
        return [m = mutex, o = options](const std::vector<NetworkInterfaceDescriptor>&) {
            std::lock_guard lock(*m);
            return *o;
        };
    }
};

constexpr auto kInfo = AppLogLevel::information;
constexpr auto kWarning = AppLogLevel::warning;
const LogChannel& net() { return LogChannel::network(); }

const NetworkInterfaceOption kEn0{"en0", Kind::wifi, "192.168.1.20", true};
const NetworkInterfaceOption kEn1{"en1", Kind::ethernet, "10.0.0.5", false};

class InterfaceChoiceTest : public ::testing::Test {
protected:
    InterfaceChoiceTest() : harness(options()) {}
    SocketTransportHarness::Options options() {
        SocketTransportHarness::Options o;
        o.realLoopbackListeners = false;
        o.provider = provider.provider();
        return o;
    }
    // Delivers a path so that the provider's current options are taken up.
    void refresh(std::vector<NetworkInterfaceOption> list) {
        provider.set(std::move(list));
        const auto changes = [&] {
            return logs.countExact(kInfo, net(), "SocketTransport: Network path changed; status=satisfied");
        };
        const auto before = changes();
        harness.platform->monitor()->deliver(test::satisfiedPath());
        ASSERT_TRUE(waitUntil([&] { return changes() > before; }));
        state();  // let the update finish
    }
    NetworkInterfaceSelectionState state() { return harness.run(harness.transport->networkInterfaceSelectionState()); }
    void select(const std::string& name) { harness.run(harness.transport->selectNetworkInterface(name)); }

    test::LogCapture logs;
    SettableProvider provider;
    test::SocketTransportHarness harness;
};

TEST_F(InterfaceChoiceTest, AutomaticModeFollowsTheFirstOption) {
    harness.start();
    ASSERT_TRUE(waitUntil([&] { return harness.platform->listeners().size() == 2; }));
    EXPECT_FALSE(state().selectedOption);
    refresh({kEn0, kEn1});
    ASSERT_TRUE(waitUntil([&] { return harness.delegate->lastAddress(SocketConnectionCategory::data).has_value(); }));
    EXPECT_EQ(state().selectedOption, kEn0);
    EXPECT_TRUE(logs.hasExact(kInfo, net(),
                              "SocketTransport: Advertised network interface changed; mode=automatic; interface=en0; "
                              "ip=192.168.1.20"));
    EXPECT_TRUE(
        logs.hasExact(kInfo, net(),
                      "SocketTransport: Network interface list changed; options=[en0=192.168.1.20,en1=10.0.0.5]; "
                      "selected=en0; available=true"));
    EXPECT_EQ(harness.delegate->lastAddress(SocketConnectionCategory::data)->ipAddress, "192.168.1.20");
    const auto reports = harness.delegate->interfaceUpdates().size();
    refresh({kEn0, kEn1});
    EXPECT_EQ(harness.delegate->interfaceUpdates().size(), reports) << "the same list twice sends one report";
    refresh({});
    EXPECT_FALSE(state().selectedOption);
}

TEST_F(InterfaceChoiceTest, ManualChoiceIsKeptWhileAwayAndComesBackWithItsNewAddress) {
    harness.start();
    refresh({kEn0, kEn1});
    select("en1");
    EXPECT_TRUE(
        logs.hasExact(kInfo, net(), "SocketTransport: User selected network interface; interface=en1; ip=10.0.0.5"));
    ASSERT_TRUE(waitUntil(
        [&] { return harness.delegate->lastAddress(SocketConnectionCategory::data)->ipAddress == "10.0.0.5"; }));

    refresh({kEn0});
    auto s = state();
    EXPECT_EQ(s.selectedOption, kEn1);
    EXPECT_FALSE(s.isSelectedOptionAvailable);
    const auto unavailable = [&] {
        return logs.countExact(kWarning, net(),
                               "SocketTransport: Selected network interface became unavailable; interface=en1");
    };
    EXPECT_EQ(unavailable(), 1u);
    EXPECT_FALSE(harness.delegate->lastAddress(SocketConnectionCategory::data));
    refresh({kEn0});
    EXPECT_EQ(unavailable(), 1u) << "an identical list changes nothing";

    auto moved = kEn1;
    moved.ipAddress = "10.0.0.77";
    refresh({kEn0, moved});
    EXPECT_EQ(state().selectedOption, moved);
    EXPECT_TRUE(logs.hasExact(
        kInfo, net(),
        "SocketTransport: Advertised network interface changed; mode=manual; interface=en1; ip=10.0.0.77"));
    EXPECT_EQ(harness.delegate->lastAddress(SocketConnectionCategory::data)->ipAddress, "10.0.0.77");

    // Manual mode survives a stop: the selection stays, unavailable.
    harness.stop();
    EXPECT_EQ(state().selectedOption, moved);
    EXPECT_FALSE(state().isSelectedOptionAvailable);
}

TEST_F(InterfaceChoiceTest, ChoosingTheAdvertisedInterfaceSwitchesModeWithoutReportOrAddressChange) {
    harness.start();
    refresh({kEn0, kEn1});
    ASSERT_TRUE(
        waitUntil([&] { return harness.delegate->lastAddress(SocketConnectionCategory::slideImages).has_value(); }));
    const auto reports = harness.delegate->interfaceUpdates().size();
    const auto addressReports = harness.delegate->addressUpdates().size();
    select("en0");
    EXPECT_TRUE(logs.hasExact(kInfo, net(),
                              "SocketTransport: User selected network interface; interface=en0; ip=192.168.1.20"));
    EXPECT_EQ(harness.delegate->interfaceUpdates().size(), reports);
    EXPECT_EQ(harness.delegate->addressUpdates().size(), addressReports);
    // Now manual: en0 disappearing does not move the choice to en1.
    refresh({kEn1});
    EXPECT_EQ(state().selectedOption, kEn0);
}

TEST_F(InterfaceChoiceTest, ChoosingAnUnlistedNameChangesNothing) {
    harness.start();
    refresh({kEn0});
    const auto reports = harness.delegate->interfaceUpdates().size();
    select("en7");
    EXPECT_TRUE(logs.hasExact(kWarning, net(),
                              "SocketTransport: Ignoring unavailable network interface selection; interface=en7"));
    EXPECT_EQ(harness.delegate->interfaceUpdates().size(), reports);
    // Still automatic.
    refresh({kEn1, kEn0});
    EXPECT_EQ(state().selectedOption, kEn1);
}

TEST_F(InterfaceChoiceTest, ReadyListenerWithoutAddressRetriesInAutomaticModeAndStaysInManualMode) {
    harness.start();
    ASSERT_TRUE(waitUntil([&] {
        return logs.hasExact(
            kWarning, net(),
            "SocketTransport: Failed to get network address for { ConnectionCategory: Data }; retrying");
    }));
    ASSERT_TRUE(waitUntil([&] { return harness.platform->listenerCreationCount() > 2; })) << "no retry";
    EXPECT_EQ(harness.delegate->lastState(), TransportState::poweredOff());

    refresh({kEn0});
    select("en0");
    refresh({});
    ASSERT_TRUE(waitUntil([&] { return !harness.delegate->lastAddress(SocketConnectionCategory::data); }));
    auto data = harness.platform->latestListener(true);
    harness.delegate->clear();
    data->emitState(PlatformListenerState::ready());
    ASSERT_TRUE(waitUntil([&] { return harness.delegate->lastState() == TransportState::available(); }));
    EXPECT_TRUE(
        logs.hasExact(kWarning, net(),
                      "SocketTransport: Listener for category { ConnectionCategory: Data } is ready, but selected "
                      "network interface is unavailable"));
    EXPECT_EQ(harness.platform->latestListener(true), data);
}

}  // namespace
}  // namespace vt
