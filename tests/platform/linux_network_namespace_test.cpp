// The Linux network layer against a real kernel network: each test builds the
// interfaces it needs in a private network namespace (so it runs as root only)
// and talks to nothing outside it.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <mutex>

#include "core/async/runtime.h"
#include "platform/linux/linux_network_platform.h"
#include "private_network_namespace.h"
#include "support/log_capture.h"
#include "support/phone_client.h"
#include "support/recording_transport_delegate.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "transport/wifi/socket_transport.h"

namespace vt {
namespace {

using namespace std::chrono_literals;
using test::ip;
using test::waitUntil;

// A macro because GTEST_SKIP returns from the function it stands in, which has to be the test body
// itself.
#define SKIP_WITHOUT_NAMESPACE()                                                         \
    do {                                                                                 \
        if (auto why = test::privateNetworkNamespaceUnavailable()) GTEST_SKIP() << *why; \
    } while (false)

// A copy of /sys/class/net in which the named interfaces sit on a physical
// device: a namespace can make veth pairs but no hardware.
class FakePhysicalSysfs {
public:
    // {"v0"} creates <temp dir>/v0/device. An interface that is not named gets no entry at all.
    explicit FakePhysicalSysfs(std::initializer_list<const char*> physical) {
        for (const auto* name : physical) std::filesystem::create_directories(dir_.path() / name / "device");
    }
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    test::TempDir dir_;
};

// v0 with `address`/24 and a default route through its veth peer v1 (10.77.0.1),
// as a machine on a home network with its router.
void makeRoutedVethPair(const std::string& address) {
    ASSERT_TRUE(ip("link add v0 type veth peer name v1"));
    // A new address on the subnet takes the old one's place without dropping the routes.
    ASSERT_TRUE(test::setSysctl("net/ipv4/conf/v0/promote_secondaries", "1"));
    // Both ends have to be up, since a veth end has no carrier while its peer is down.
    ASSERT_TRUE(ip("link set v0 up"));
    ASSERT_TRUE(ip("link set v1 up"));
    ASSERT_TRUE(ip("addr add " + address + "/24 dev v0"));
    ASSERT_TRUE(ip("addr add 10.77.0.1/24 dev v1"));
    ASSERT_TRUE(ip("route add default via 10.77.0.1 dev v0"));
}

// Sets the handler before start() so that the first path cannot be missed, and returns that one
// even if others follow. The result is empty if none came before the wait gave up.
std::optional<NetworkPath> firstPathOf(PathMonitor& monitor) {
    std::mutex m;
    std::optional<NetworkPath> delivered;
    monitor.setUpdateHandler([&](NetworkPath p) {
        std::lock_guard lock(m);
        if (!delivered) delivered = std::move(p);
    });
    monitor.start();
    waitUntil([&] {
        std::lock_guard lock(m);
        return delivered.has_value();
    });
    // The handler holds references to m and delivered on this stack frame, so it is taken away
    // before the function returns.
    monitor.setUpdateHandler({});
    monitor.cancel();
    std::lock_guard lock(m);
    return delivered;
}

TEST(LinuxNetworkNamespaceTest, ANewAddressOnTheSameSubnetIsAdvertised) {
    SKIP_WITHOUT_NAMESPACE();
    test::runInPrivateNetworkNamespace([] {
        makeRoutedVethPair("10.77.0.10");
        // An ASSERT inside makeRoutedVethPair returns from that helper only, so the failure has to
        // be looked up here to stop the test.
        if (::testing::Test::HasFailure()) return;
        FakePhysicalSysfs sys{"v0"};
        // Declared before the platform and the transport that use its executor, so it is destroyed
        // after them.
        Runtime runtime;
        LinuxNetworkPlatform::Options options;
        // v0 is a veth without hardware behind it; the fake tree is what lets the path count as
        // satisfied.
        options.sysClassNet = sys.path();
        options.pathCoalescingDelay = 20ms;
        auto platform = std::make_shared<LinuxNetworkPlatform>(runtime.executor(), options);
        auto transport =
            std::make_shared<SocketTransport>(runtime.executor(), platform, makeLinuxNetworkInterfaceProvider());
        auto delegate = std::make_shared<test::RecordingTransportDelegate>();
        test::runAwaitable(runtime.executor(), transport->setDelegate(delegate));
        test::runAwaitable(runtime.executor(), transport->start());
        // Waits until both the data and the slide image listener advertise the host. A category
        // that has no address yet counts as not there, not as a failure.
        const auto addressIs = [&](const std::string& host) {
            return waitUntil([&] {
                const auto data = delegate->lastAddress(SocketConnectionCategory::data);
                const auto slides = delegate->lastAddress(SocketConnectionCategory::slideImages);
                return data && data->ipAddress == host && slides && slides->ipAddress == host;
            });
        };
        ASSERT_TRUE(addressIs("10.77.0.10"));
        const auto port = delegate->lastAddress(SocketConnectionCategory::data)->port;
        const auto pathBefore = readLinuxNetworkPath(sys.path());
        ASSERT_EQ(pathBefore.status, NetworkPath::Status::satisfied);

        // The lease renews with another address; interface, subnet and router stay.
        ASSERT_TRUE(ip("addr add 10.77.0.200/24 dev v0"));
        ASSERT_TRUE(ip("addr del 10.77.0.10/24 dev v0"));
        // The path compares equal before and after, so a comparison of paths alone would not
        // reveal the new address.
        EXPECT_EQ(readLinuxNetworkPath(sys.path()), pathBefore) << "only the address differs";
        EXPECT_TRUE(addressIs("10.77.0.200"));
        EXPECT_EQ(delegate->lastAddress(SocketConnectionCategory::data)->port, port) << "the listeners stay";
        // The new address is one a phone reaches.
        test::PhoneClient phone(port, "10.77.0.200");
        // The phone's connection is accepted asynchronously, so the count is asked for again until
        // it is 1.
        EXPECT_TRUE(waitUntil([&] {
            return test::runAwaitable(runtime.executor(), transport->connectionCount(SocketConnectionCategory::data)) ==
                   1;
        }));
        test::runAwaitable(runtime.executor(), transport->stop());
    });
}

TEST(LinuxNetworkNamespaceTest, VirtualInterfacesAloneLeaveThePathUnsatisfied) {
    SKIP_WITHOUT_NAMESPACE();
    test::runInPrivateNetworkNamespace([] {
        // A container bridge with a veth port, and the veth's other end: all addressed and routed.
        makeRoutedVethPair("10.77.0.10");
        ASSERT_TRUE(ip("link add docker0 type bridge"));
        ASSERT_TRUE(ip("link add c0 type veth peer name c1"));
        ASSERT_TRUE(ip("link set c1 master docker0"));
        for (const char* name : {"docker0", "c0", "c1"}) ASSERT_TRUE(ip(std::string("link set ") + name + " up"));
        ASSERT_TRUE(ip("addr add 172.17.0.1/16 dev docker0"));
        ASSERT_TRUE(ip("addr add 172.17.0.2/16 dev c0"));

        Runtime runtime;
        // No options are given, so no fake sysfs passes an interface off as hardware.
        LinuxNetworkPlatform platform(runtime.executor());
        auto monitor = platform.makePathMonitor();
        const auto path = firstPathOf(*monitor);
        ASSERT_TRUE(path);
        EXPECT_EQ(path->status, NetworkPath::Status::unsatisfied);
        for (const char* name : {"v0", "v1", "docker0", "c0"}) {
            const auto found = std::find_if(path->availableInterfaces.begin(), path->availableInterfaces.end(),
                                            [&](const PathInterface& i) { return i.name == name; });
            ASSERT_NE(found, path->availableInterfaces.end()) << name << " is listed all the same";
            EXPECT_EQ(found->type, NetworkInterfaceType::other) << name;
        }

        // The same interfaces, with v0 on a device: now the path is usable.
        FakePhysicalSysfs sys{"v0"};
        // Addresses and routes are unchanged; the device entry for v0 alone turns the result from
        // unsatisfied to satisfied.
        EXPECT_EQ(readLinuxNetworkPath(sys.path()).status, NetworkPath::Status::satisfied);
    });
}

// Makes socket(AF_INET6, ...) fail with EAFNOSUPPORT in this process from now on,
// as on a kernel booted with ipv6.disable=1. False where the filter cannot be made.
bool refuseIPv6Sockets() {
#if defined(__x86_64__)
    // System call numbers differ between architectures, so the filter compares this value before
    // it looks at the number.
    constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
    // The first argument's low 32 bits (little-endian).
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_INET6, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EAFNOSUPPORT & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    // A jump's last two numbers say how many instructions to skip on a match and on a mismatch. A
    // foreign architecture falls into the first ALLOW. A call other than socket() skips 3, to the
    // last ALLOW. socket(AF_INET, ...) gets as far as the domain check and skips 1, over the
    // ERRNO; socket(AF_INET6, ...) skips nothing and gets EAFNOSUPPORT.
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    // Without this flag the kernel accepts a filter only from a process with CAP_SYS_ADMIN.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    // The filter covers the calling thread and threads or children it starts later, and it cannot
    // be removed. Threads already running stay unfiltered, which is why the test calls this before
    // it builds the Runtime.
    return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST(LinuxNetworkNamespaceTest, WithoutIPv6TheListenerListensOnIPv4) {
    SKIP_WITHOUT_NAMESPACE();
    test::runInPrivateNetworkNamespace([] {
        if (!refuseIPv6Sockets()) {
            std::cout << "no seccomp filter on this architecture; nothing to check\n";
            return;
        }
        // Proves that the filter is in force; otherwise "::" could simply open and the fallback
        // would go untested.
        const int probe = ::socket(AF_INET6, SOCK_STREAM, 0);
        ASSERT_EQ(probe, -1);
        ASSERT_EQ(errno, EAFNOSUPPORT);

        // In place before makeListener(), which logs the fallback while it runs.
        test::LogCapture logs;
        Runtime runtime;
        LinuxNetworkPlatform platform(runtime.executor());  // "::", as the application listens
        auto creation = platform.makeListener(makeListenerParameters(SocketConnectionCategory::data));
        // The streamed text is evaluated only when the assertion fails. On success the variant
        // holds a listener, and this std::get would throw.
        ASSERT_TRUE(std::holds_alternative<std::shared_ptr<PlatformListener>>(creation))
            << std::get<PlatformError>(creation).text;
        // The reason comes from the C library's own text for EAFNOSUPPORT, so the expected line is
        // built from the same code instead of being spelled out.
        EXPECT_TRUE(logs.hasExact(AppLogLevel::debug, LogChannel::network(),
                                  "LinuxTcpListener: Cannot listen on ::; listening on 0.0.0.0 instead exception=" +
                                      std::error_code(EAFNOSUPPORT, std::generic_category()).message()))
            << logs.dump();
        auto listener = std::get<std::shared_ptr<PlatformListener>>(creation);
        std::mutex m;
        std::shared_ptr<PlatformConnection> accepted;
        // Set before start() so that there is a handler for the first connection.
        listener->setNewConnectionHandler([&](std::shared_ptr<PlatformConnection> c) {
            std::lock_guard lock(m);
            accepted = std::move(c);
        });
        listener->start();
        ASSERT_TRUE(listener->port());
        test::PhoneClient phone(*listener->port(), "127.0.0.1");
        ASSERT_TRUE(waitUntil([&] {
            std::lock_guard lock(m);
            return accepted != nullptr;
        }));
        // m and accepted are destroyed before the listener, so the handler that refers to them has
        // to go first.
        listener->setNewConnectionHandler({});
        listener->cancel();
        std::lock_guard lock(m);
        EXPECT_EQ(accepted->endpointDescription().rfind("127.0.0.1:", 0), 0u) << accepted->endpointDescription();
        accepted->cancel();
    });
}

}  // namespace
}  // namespace vt
