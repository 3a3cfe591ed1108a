#include "platform/linux/linux_network_platform.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <asio/strand.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <chrono>
#include <fstream>
#include <ostream>
#include <ranges>
#include <set>
#include <thread>

#include "core/async/one_shot.h"
#include "core/async/runtime.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"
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

struct InterfaceNameCase {
    const char* label;
    std::string name;
    bool safe;
    friend void PrintTo(const InterfaceNameCase& c, std::ostream* os) { *os << c.label; }
};

class InterfaceNameTest : public ::testing::TestWithParam<InterfaceNameCase> {};

// The name becomes a path component below /sys: it must name one entry there.
TEST_P(InterfaceNameTest, IsSafeOnlyAsOneEntryBelowSysClassNet) {
    EXPECT_EQ(isSafeInterfaceName(GetParam().name), GetParam().safe);
}

INSTANTIATE_TEST_SUITE_P(
    Names, InterfaceNameTest,
    ::testing::Values(InterfaceNameCase{"wired", "eth0", true}, InterfaceNameCase{"wireless", "wlp3s0", true},
                      InterfaceNameCase{"vlan", "eth0.100", true}, InterfaceNameCase{"bridge", "br-1a2b", true},
                      InterfaceNameCase{"threeDots", "...", true}, InterfaceNameCase{"empty", "", false},
                      InterfaceNameCase{"dot", ".", false}, InterfaceNameCase{"dotDot", "..", false},
                      InterfaceNameCase{"climbs", "../etc", false}, InterfaceNameCase{"slash", "eth0/device", false},
                      InterfaceNameCase{"absolute", "/etc", false}),
    [](const auto& info) { return std::string(info.param.label); });

struct PeerEndpointCase {
    const char* label;
    std::string address;
    std::uint16_t port;
    std::string shown;
    friend void PrintTo(const PeerEndpointCase& c, std::ostream* os) { *os << c.label; }
};

class PeerEndpointTextTest : public ::testing::TestWithParam<PeerEndpointCase> {};

TEST_P(PeerEndpointTextTest, ShowsTheAddressAsThePeerHasItAndThePort) {
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(GetParam().address), GetParam().port);
    EXPECT_EQ(peerEndpointText(endpoint), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Endpoints, PeerEndpointTextTest,
    ::testing::Values(PeerEndpointCase{"ipv4", "192.168.1.20", 50123, "192.168.1.20:50123"},
                      // An IPv4 phone reaching the dual-stack listener.
                      PeerEndpointCase{"ipv4Mapped", "::ffff:10.0.0.7", 4000, "10.0.0.7:4000"},
                      PeerEndpointCase{"ipv6", "fd00::1", 4001, "[fd00::1]:4001"},
                      PeerEndpointCase{"ipv6Loopback", "::1", 1, "[::1]:1"},
                      // The IPv4-compatible form is not a mapped address: it stays IPv6, in brackets.
                      PeerEndpointCase{"ipv6Compatible", "::10.0.0.7", 2, "[::10.0.0.7]:2"},
                      PeerEndpointCase{"portZero", "127.0.0.1", 0, "127.0.0.1:0"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(LinuxNetworkPlatformTest, UnsafeInterfaceNamesAreNeverPathsAndTheSystemListHasLoopback) {
    EXPECT_EQ(classifyLinuxInterface("../etc", false, "/sys/class/net"), NetworkInterfaceType::other);
    const auto list = readSystemInterfaceAddresses();
    ASSERT_TRUE(list);
    const bool hasLoopback = std::any_of(list->begin(), list->end(), [](const SystemInterfaceAddress& a) {
        return a.isLoopback && a.numericHost == std::optional<std::string>("127.0.0.1");
    });
    EXPECT_TRUE(hasLoopback);
    const auto path = readLinuxNetworkPath("/sys/class/net");
    const bool loopbackListed =
        std::any_of(path.availableInterfaces.begin(), path.availableInterfaces.end(),
                    [](const PathInterface& i) { return i.type == NetworkInterfaceType::loopback; });
    EXPECT_TRUE(loopbackListed);
}

class LinuxTcpTest : public ::testing::Test {
protected:
    LinuxTcpTest() : platform(runtime.executor(), loopbackOnly()) {}
    static LinuxNetworkPlatform::Options loopbackOnly(std::string bindAddress = "127.0.0.1") {
        LinuxNetworkPlatform::Options o;
        o.bindAddress = std::move(bindAddress);
        o.ipv4FallbackAddress.clear();  // never all addresses in a test
        return o;
    }
    // A started listener on `bindAddress` and the first connection it accepts from a
    // phone at `host`; none when the system cannot listen there.
    std::shared_ptr<PlatformConnection> acceptOne(std::optional<test::PhoneClient>& phoneOut,
                                                  const std::string& bindAddress = "127.0.0.1",
                                                  const std::string& host = "127.0.0.1") {
        LinuxNetworkPlatform on(runtime.executor(), loopbackOnly(bindAddress));
        auto creation = on.makeListener({true, true, 30, 10, 3, true});
        if (!std::holds_alternative<std::shared_ptr<PlatformListener>>(creation)) return nullptr;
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
        phoneOut.emplace(*listener->port(), host);
        EXPECT_TRUE(waitUntil([&] {
            std::lock_guard lock(m);
            return accepted != nullptr;
        }));
        listener->setStateHandler({});
        listener->setNewConnectionHandler({});
        std::lock_guard lock(m);
        return accepted;
    }
    PlatformConnection::ReceiveResult receive(PlatformConnection& c, std::size_t n) {
        OneShot<PlatformConnection::ReceiveResult> done;
        c.receiveSome(n, [k = done.completer()](PlatformConnection::ReceiveResult r) { k.complete(std::move(r)); });
        return *test::runAwaitable(runtime.executor(), done.wait());
    }

    Runtime runtime{2};
    LinuxNetworkPlatform platform;
    std::shared_ptr<PlatformListener> listener;
    std::vector<PlatformListenerState::Kind> states;
};

// The local port of a socket, as the peer sees it.
std::uint16_t localPort(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

TEST_F(LinuxTcpTest, AcceptedConnectionReceivesWhatArrivedSendsWholeFramesAndReportsCancel) {
    std::optional<test::PhoneClient> client;
    auto c = acceptOne(client);
    auto& phone = *client;
    ASSERT_TRUE(c);
    EXPECT_EQ(states, std::vector<PlatformListenerState::Kind>{PlatformListenerState::Kind::ready});
    std::vector<PlatformConnectionState::Kind> seen;
    std::mutex m;
    c->setStateHandler([&](PlatformConnectionState s) {
        std::lock_guard lock(m);
        seen.push_back(s.kind);
    });
    auto strand = asio::make_strand(runtime.executor());
    c->start(strand);
    ASSERT_TRUE(waitUntil([&] { return c->state().kind == PlatformConnectionState::Kind::ready; }));

    // At most the count asked for; the rest waits for the next receive.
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

    // What arrived before the peer ended the stream, then the end on its own.
    phone.close();
    r = receive(*c, 10);
    EXPECT_EQ(r.bytes, (Bytes{4, 5}));
    EXPECT_FALSE(r.isEndOfStream);
    EXPECT_FALSE(r.error);
    r = receive(*c, 10);
    EXPECT_TRUE(r.bytes.empty());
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

// ---------------------------------------------------------------- endpoints

struct EndpointCase {
    const char* name;
    const char* bindAddress;
    const char* phoneHost;
    const char* expectedPrefix;  // followed by the phone's port
    friend void PrintTo(const EndpointCase& c, std::ostream* os) { *os << c.name; }
};

class LinuxEndpointTextTest : public LinuxTcpTest, public ::testing::WithParamInterface<EndpointCase> {};

TEST_P(LinuxEndpointTextTest, PeersAppearAsTheAddressTheyConnectedFrom) {
    std::optional<test::PhoneClient> phone;
    auto c = acceptOne(phone, GetParam().bindAddress, GetParam().phoneHost);
    if (!c) GTEST_SKIP() << "cannot listen on " << GetParam().bindAddress << " here";
    EXPECT_EQ(c->endpointDescription(), GetParam().expectedPrefix + std::to_string(localPort(phone->nativeHandle())));
}

INSTANTIATE_TEST_SUITE_P(Families, LinuxEndpointTextTest,
                         ::testing::Values(EndpointCase{"ipv4", "127.0.0.1", "127.0.0.1", "127.0.0.1:"},
                                           // What a dual-stack listener on :: sees of an IPv4 phone: ::ffff:127.0.0.1.
                                           EndpointCase{"ipv4OnDualStack", "::ffff:127.0.0.1", "127.0.0.1",
                                                        "127.0.0.1:"},
                                           EndpointCase{"ipv6", "::1", "::1", "[::1]:"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- cancellation

// A listener whose handlers count their calls.
struct CountingListener {
    std::shared_ptr<PlatformListener> listener;
    std::atomic<int> states{0};
    std::atomic<int> connections{0};

    explicit CountingListener(LinuxNetworkPlatform& platform) {
        listener = std::get<std::shared_ptr<PlatformListener>>(platform.makeListener({}));
        listener->setStateHandler([this](PlatformListenerState) { ++states; });
        listener->setNewConnectionHandler([this](std::shared_ptr<PlatformConnection>) { ++connections; });
    }
};

TEST(LinuxListenerCancelTest, WorkQueuedBeforeTheCancelCallsNoHandler) {
    // An io_context the test drives: the start and the accept are queued, not yet run, at the cancel.
    asio::io_context io;
    LinuxNetworkPlatform platform(io.get_executor(), [] {
        LinuxNetworkPlatform::Options o;
        o.bindAddress = "127.0.0.1";
        return o;
    }());
    CountingListener counting(platform);
    const auto port = counting.listener->port();
    ASSERT_TRUE(port);
    counting.listener->start();
    test::PhoneClient phone(*port);  // waits in the backlog
    counting.listener->cancel();
    io.run();
    EXPECT_EQ(counting.states, 0) << "no ready state after the cancel";
    EXPECT_EQ(counting.connections, 0) << "no connection after the cancel";
    EXPECT_FALSE(counting.listener->port());
    EXPECT_TRUE(phone.waitForClose()) << "the waiting phone is turned away";
}

TEST_F(LinuxTcpTest, CancelReturnsOnlyOnceARunningHandlerHasFinished) {
    CountingListener counting(platform);
    std::atomic<bool> inHandler{false};
    std::atomic<bool> release{false};
    counting.listener->setNewConnectionHandler([&](std::shared_ptr<PlatformConnection>) {
        inHandler = true;
        waitUntil([&] { return release.load(); });
        inHandler = false;
    });
    counting.listener->start();
    test::PhoneClient phone(*counting.listener->port());
    ASSERT_TRUE(waitUntil([&] { return inHandler.load(); }));
    // Lets the handler go a little after the cancel began. However late that
    // comes, the cancel must not return before the handler did.
    std::thread releaser([&] {
        std::this_thread::sleep_for(50ms);
        release = true;
    });
    counting.listener->cancel();
    EXPECT_FALSE(inHandler) << "a handler was still running after cancel() returned";
    releaser.join();
}

// ---------------------------------------------------------------- accept errors

// Fills the process's descriptor table below a lowered limit, so that the next
// accept fails with EMFILE; puts limit and table back when it goes.
class DescriptorTableFiller {
public:
    DescriptorTableFiller() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        const int lowestFree = ::dup(0);
        ::close(lowestFree);
        rlimit lowered = saved_;
        lowered.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, static_cast<rlim_t>(lowestFree) + 32);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        fullWithEmfile_ = fill();
        // Another thread may hold a descriptor for a moment while the table fills
        // (the sanitizers' runtime opens a pipe to check memory it reports on); the
        // slot it gives back would take the accept that should fail. Take such
        // slots too, until the table has stayed full for a few short pauses.
        for (int calm = 0; fullWithEmfile_ && calm < 5;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const auto before = fillers_.size();
            fullWithEmfile_ = fill();
            calm = fillers_.size() == before ? calm + 1 : 0;
        }
    }
    ~DescriptorTableFiller() { release(); }
    DescriptorTableFiller(const DescriptorTableFiller&) = delete;
    DescriptorTableFiller& operator=(const DescriptorTableFiller&) = delete;

    bool isFull() const { return fullWithEmfile_; }
    void release() {
        for (const int fd : fillers_) ::close(fd);
        fillers_.clear();
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }

private:
    // Duplicates descriptors until none is left; true when that ended with EMFILE.
    bool fill() {
        for (int fd; (fd = ::dup(0)) >= 0;) fillers_.push_back(fd);
        return errno == EMFILE;
    }

    rlimit saved_{};
    std::vector<int> fillers_;
    bool fullWithEmfile_ = false;
};

TEST_F(LinuxTcpTest, AListenerOutOfDescriptorsKeepsItsPortAndAcceptsOnceDescriptorsAreFree) {
    test::LogCapture logs;
    test::ManualClock clock;
    auto options = loopbackOnly();
    options.acceptRetrySleep = [&clock](std::chrono::nanoseconds d) { return clock.sleep(d); };
    LinuxNetworkPlatform retrying(runtime.executor(), options);
    std::mutex m;
    std::vector<PlatformListenerState> seen;
    std::shared_ptr<PlatformConnection> accepted;
    auto l = std::get<std::shared_ptr<PlatformListener>>(retrying.makeListener({}));
    l->setStateHandler([&](PlatformListenerState s) {
        std::lock_guard lock(m);
        seen.push_back(std::move(s));
    });
    l->setNewConnectionHandler([&](std::shared_ptr<PlatformConnection> c) {
        std::lock_guard lock(m);
        accepted = std::move(c);
    });
    const auto port = l->port();
    ASSERT_TRUE(port);
    l->start();
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(m);
        return !seen.empty();
    }));

    // The phone's socket exists before the table fills; its connect needs no descriptor.
    const int phone = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(phone, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(*port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    constexpr std::size_t kFailedRounds = 4;
    const std::string shortage = "LinuxTcpListener: Accept failed; retrying in 100 ms exception=" +
                                 std::error_code(EMFILE, std::generic_category()).message();
    {
        DescriptorTableFiller filler;
        ASSERT_TRUE(filler.isFull());
        ASSERT_EQ(::connect(phone, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
        ASSERT_TRUE(waitUntil([&] {
            std::lock_guard lock(m);
            return logs.hasExact(AppLogLevel::warning, LogChannel::network(), shortage) || seen.size() > 1;
        })) << logs.dump();
        // A few more rounds of the back-off while the table stays full: each pause
        // asked for after a release is one more accept that failed and was handled.
        for (std::size_t round = 1; round < kFailedRounds; ++round) {
            ASSERT_TRUE(waitUntil([&] { return clock.sleepCount() == round && clock.pendingSleeps() == 1; }))
                << logs.dump();
            clock.releaseSleep();
        }
        ASSERT_TRUE(waitUntil([&] { return clock.sleepCount() == kFailedRounds && clock.pendingSleeps() == 1; }));
    }
    clock.releaseSleep();
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(m);
        return accepted != nullptr || seen.size() > 1;
    }));
    // The handlers are cleared below with the listener's lock: `m` is not held then,
    // or the two locks would be taken in both orders.
    std::unique_lock lock(m);
    ASSERT_EQ(seen.size(), 1u) << "the listener reported a state after ready: " << seen.back().errorText;
    EXPECT_EQ(seen.front().kind, PlatformListenerState::Kind::ready);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->endpointDescription(), "127.0.0.1:" + std::to_string(localPort(phone)));
    EXPECT_EQ(l->port(), port) << "the listener kept its port";
    EXPECT_EQ(logs.countExact(AppLogLevel::warning, LogChannel::network(), shortage), 1u)
        << "one line for a run of failures\n"
        << logs.dump();
    EXPECT_EQ(clock.requestedSleeps(), std::vector<std::chrono::nanoseconds>(kFailedRounds, 100ms))
        << "a pause before each retry";
    lock.unlock();
    l->setStateHandler({});
    l->setNewConnectionHandler({});
    l->cancel();
    accepted->cancel();
    ::close(phone);
}

// ---------------------------------------------------------------- path

// A /sys/class/net of the test's making: each interface with the entries listed.
struct SysfsInterface {
    std::string name;
    std::vector<std::string> entries;  // "device", "wireless", "lower_eth0", "brif"...
};

struct PathCase {
    const char* name;
    std::vector<SysfsInterface> sysfs;
    std::vector<std::pair<std::string, std::string>> addresses;  // interface, address
    NetworkPath::Status expected;
    friend void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }
};

class LinuxPathStatusTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(LinuxPathStatusTest, OnlyAnInterfaceOnRealHardwareSatisfiesThePath) {
    test::TempDir sys;
    for (const auto& i : GetParam().sysfs)
        for (const auto& e : i.entries) std::filesystem::create_directories(sys.path() / i.name / e);
    std::vector<SystemInterfaceAddress> list;
    for (const auto& [name, host] : GetParam().addresses) {
        SystemInterfaceAddress a;
        a.name = name;
        a.hasAddress = a.isUp = a.isRunning = true;
        a.isLoopback = name == "lo";
        a.family = host.find(':') == std::string::npos ? SystemInterfaceAddress::Family::ipv4
                                                       : SystemInterfaceAddress::Family::ipv6;
        a.numericHost = host;
        list.push_back(a);
    }
    const auto path = linuxNetworkPath(list, {}, sys.path());
    EXPECT_EQ(path.status, GetParam().expected) << path.statusText();
    EXPECT_EQ(path.availableInterfaces.size(), std::set<std::string>(std::views::keys(GetParam().addresses).begin(),
                                                                     std::views::keys(GetParam().addresses).end())
                                                   .size())
        << "every interface with an address is listed, virtual or not";
}

INSTANTIATE_TEST_SUITE_P(
    Interfaces, LinuxPathStatusTest,
    ::testing::Values(
        PathCase{"wiredEthernet", {{"eth0", {"device"}}}, {{"eth0", "192.168.1.20"}}, NetworkPath::Status::satisfied},
        PathCase{
            "wifi", {{"wlan0", {"device", "wireless"}}}, {{"wlan0", "192.168.1.20"}}, NetworkPath::Status::satisfied},
        PathCase{"loopbackOnly", {{"lo", {}}}, {{"lo", "127.0.0.1"}}, NetworkPath::Status::unsatisfied},
        PathCase{"linkLocalOnly",
                 {{"eth0", {"device"}}},
                 {{"eth0", "169.254.3.4"}, {"eth0", "fe80::1%eth0"}},
                 NetworkPath::Status::unsatisfied},
        // docker0 and virbr0: bridges over veth and tap ports only.
        PathCase{"virtualBridges",
                 {{"docker0", {"brif", "lower_veth1"}}, {"veth1", {}}, {"virbr0", {"brif"}}},
                 {{"docker0", "172.17.0.1"}, {"virbr0", "192.168.122.1"}},
                 NetworkPath::Status::unsatisfied},
        PathCase{"vethTunDummy",
                 {{"veth0", {}}, {"tun0", {}}, {"dummy0", {}}},
                 {{"veth0", "10.0.0.1"}, {"tun0", "10.8.0.2"}, {"dummy0", "10.9.0.1"}},
                 NetworkPath::Status::unsatisfied},
        PathCase{"virtualBesideEthernet",
                 {{"docker0", {"brif"}}, {"eth0", {"device"}}},
                 {{"docker0", "172.17.0.1"}, {"eth0", "192.168.1.20"}},
                 NetworkPath::Status::satisfied},
        // A host whose address sits on a bridge over its Ethernet port.
        PathCase{"bridgeOverEthernet",
                 {{"br0", {"brif", "lower_eth0"}}, {"eth0", {"device"}}},
                 {{"br0", "192.168.1.20"}},
                 NetworkPath::Status::satisfied},
        PathCase{"vlanOnBondOverEthernet",
                 {{"bond0.5", {"lower_bond0"}}, {"bond0", {"lower_eth1"}}, {"eth1", {"device"}}},
                 {{"bond0.5", "10.5.0.3"}},
                 NetworkPath::Status::satisfied},
        PathCase{"lowerLoop",
                 {{"a0", {"lower_b0"}}, {"b0", {"lower_a0"}}},
                 {{"a0", "10.0.0.1"}},
                 NetworkPath::Status::unsatisfied}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vt
