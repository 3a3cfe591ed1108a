#include "platform/linux/linux_network_platform.h"

#include <gtest/gtest.h>

#include <ostream>

#include <fstream>

#include "core/async/one_shot.h"
#include "core/async/runtime.h"
#include "support/phone_client.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace vt {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

struct KindCase {
    const char* name;
    std::vector<std::string> entries;  // below /sys/class/net/<if>/
    bool loopback;
    NetworkInterfaceType expected;
    friend void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }
};

class LinuxInterfaceKindTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(LinuxInterfaceKindTest, ClassifiesFromSysfs) {
    test::TempDir sys;
    const auto dir = sys.path() / "if0";
    std::filesystem::create_directories(dir);
    for (const auto& e : GetParam().entries) std::filesystem::create_directories(dir / e);
    EXPECT_EQ(classifyLinuxInterface("if0", GetParam().loopback, sys.path()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, LinuxInterfaceKindTest,
    ::testing::Values(KindCase{"wirelessDir", {"wireless", "device"}, false, NetworkInterfaceType::wifi},
                      KindCase{"phyLink", {"phy80211"}, false, NetworkInterfaceType::wifi},
                      KindCase{"physicalEthernet", {"device"}, false, NetworkInterfaceType::wiredEthernet},
                      // docker0, virbr0, veth*, tun*: no device link
                      KindCase{"virtualBridge", {"bridge"}, false, NetworkInterfaceType::other},
                      KindCase{"nothing", {}, false, NetworkInterfaceType::other},
                      KindCase{"loopback", {"device"}, true, NetworkInterfaceType::loopback}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LinuxNetworkPlatformTest, UnsafeInterfaceNamesAreNeverPathsAndTheSystemListHasLoopback) {
    EXPECT_EQ(classifyLinuxInterface("../etc", false, "/sys/class/net"), NetworkInterfaceType::other);
    const auto list = readSystemInterfaceAddresses();
    ASSERT_TRUE(list);
    const bool hasLoopback = std::any_of(list->begin(), list->end(), [](const SystemInterfaceAddress& a) {
        return a.isLoopback && a.numericHost == std::optional<std::string>("127.0.0.1");
    });
    EXPECT_TRUE(hasLoopback);
    const auto path = readLinuxNetworkPath("/sys/class/net");
    const bool loopbackListed = std::any_of(path.availableInterfaces.begin(), path.availableInterfaces.end(),
                                            [](const PathInterface& i) { return i.type == NetworkInterfaceType::loopback; });
    EXPECT_TRUE(loopbackListed);
}

class LinuxTcpTest : public ::testing::Test {
protected:
    LinuxTcpTest() : platform(runtime.executor(), loopbackOnly()) {}
    static LinuxNetworkPlatform::Options loopbackOnly() {
        LinuxNetworkPlatform::Options o;
        o.bindAddress = "127.0.0.1";
        return o;
    }
    // A started listener and the first connection it accepts from a phone.
    std::shared_ptr<PlatformConnection> acceptOne(std::optional<test::PhoneClient>& phoneOut) {
        auto creation = platform.makeListener({true, true, 30, 10, 3, true});
        listener = std::get<std::shared_ptr<PlatformListener>>(creation);
        std::mutex m;
        std::shared_ptr<PlatformConnection> accepted;
        listener->setStateHandler([&](PlatformListenerState s) {
            std::lock_guard lock(m);
            states.push_back(s.kind);
        });
        listener->setNewConnectionHandler([&](std::shared_ptr<PlatformConnection> c) {
            std::lock_guard lock(m);
            accepted = std::move(c);
        });
        listener->start();
        EXPECT_TRUE(listener->port());
        phoneOut.emplace(*listener->port());
        EXPECT_TRUE(waitUntil([&] {
            std::lock_guard lock(m);
            return accepted != nullptr;
        }));
        std::lock_guard lock(m);
        listener->setStateHandler({});
        listener->setNewConnectionHandler({});
        return accepted;
    }
    PlatformConnection::ReceiveResult receive(PlatformConnection& c, std::size_t n) {
        OneShot<PlatformConnection::ReceiveResult> done;
        c.receive(n, [k = done.completer()](PlatformConnection::ReceiveResult r) { k.complete(std::move(r)); });
        return *test::runAwaitable(runtime.executor(), done.wait());
    }

    Runtime runtime{2};
    LinuxNetworkPlatform platform;
    std::shared_ptr<PlatformListener> listener;
    std::vector<PlatformListenerState::Kind> states;
};

TEST_F(LinuxTcpTest, AcceptedConnectionReceivesExactCountsSendsWholeFramesAndReportsCancel) {
    std::optional<test::PhoneClient> client;
    auto c = acceptOne(client);
    auto& phone = *client;
    ASSERT_TRUE(c);
    EXPECT_EQ(states, std::vector<PlatformListenerState::Kind>{PlatformListenerState::Kind::ready});
    EXPECT_EQ(c->endpointDescription().rfind("127.0.0.1:", 0), 0u);
    std::vector<PlatformConnectionState::Kind> seen;
    std::mutex m;
    c->setStateHandler([&](PlatformConnectionState s) {
        std::lock_guard lock(m);
        seen.push_back(s.kind);
    });
    auto strand = asio::make_strand(runtime.executor());
    c->start(strand);
    ASSERT_TRUE(waitUntil([&] { return c->state().kind == PlatformConnectionState::Kind::ready; }));

    phone.sendRaw(Bytes{1, 2, 3, 4, 5});
    auto r = receive(*c, 3);
    EXPECT_EQ(r.bytes, (Bytes{1, 2, 3}));
    EXPECT_FALSE(r.isEndOfStream);
    EXPECT_FALSE(r.error);

    OneShot<std::optional<PlatformError>> sent;
    c->send({std::make_shared<const Bytes>(uint64Data(2)), std::make_shared<const Bytes>(Bytes{9, 8})},
            [k = sent.completer()](std::optional<PlatformError> e) { k.complete(std::move(e)); });
    EXPECT_FALSE(*test::runAwaitable(runtime.executor(), sent.wait()));
    EXPECT_EQ(phone.readFrame(), (Bytes{9, 8}));

    // The peer ends the stream in the middle of a read: the bytes come with the end flag.
    phone.close();
    r = receive(*c, 10);
    EXPECT_EQ(r.bytes, (Bytes{4, 5}));
    EXPECT_TRUE(r.isEndOfStream);
    EXPECT_FALSE(r.error);

    c->cancel();
    ASSERT_TRUE(waitUntil([&] { return c->state().kind == PlatformConnectionState::Kind::cancelled; }));
    r = receive(*c, 1);
    EXPECT_TRUE(r.error) << "a receive after the cancel fails";
    std::lock_guard lock(m);
    EXPECT_EQ(seen.back(), PlatformConnectionState::Kind::cancelled);
}

TEST_F(LinuxTcpTest, CancelledListenerRefusesNewPhonesAndDropsItsPort) {
    auto creation = platform.makeListener({false, true, 30, 10, 3, true});
    auto l = std::get<std::shared_ptr<PlatformListener>>(creation);
    const auto port = l->port();
    ASSERT_TRUE(port);
    l->start();
    l->cancel();
    ASSERT_TRUE(waitUntil([&] { return !l->port(); }));
    EXPECT_THROW(test::PhoneClient{*port}, std::runtime_error);
}

TEST_F(LinuxTcpTest, ListenerCreationFailureIsAnError) {
    LinuxNetworkPlatform::Options o;
    o.bindAddress = "not-an-address";
    LinuxNetworkPlatform bad(runtime.executor(), o);
    const auto creation = bad.makeListener({});
    ASSERT_TRUE(std::holds_alternative<PlatformError>(creation));
    EXPECT_FALSE(std::get<PlatformError>(creation).text.empty());
}

TEST_F(LinuxTcpTest, PathMonitorDeliversTheCurrentPathOnStartAndStopsOnCancel) {
    auto monitor = platform.makePathMonitor();
    std::mutex m;
    std::optional<NetworkPath> delivered;
    monitor->setUpdateHandler([&](NetworkPath p) {
        std::lock_guard lock(m);
        delivered = std::move(p);
    });
    monitor->start();
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(m);
        return delivered.has_value();
    }));
    EXPECT_EQ(monitor->currentPath(), *delivered);
    monitor->cancel();
}

}  // namespace
}  // namespace vt
