#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/async/runtime.h"
#include "support/fake_network_platform.h"
#include "support/log_capture.h"
#include "support/phone_client.h"
#include "support/recording_transport_delegate.h"
#include "support/wait.h"
#include "transport/wifi/socket_transport.h"

namespace vt::test {

// A running socket transport for tests: its own runtime, a fake path monitor,
// listeners that are real loopback sockets (or fakes), and a recording delegate
// that accepts connect requests. Stops everything when it goes.
class SocketTransportHarness {
public:
    struct Options {
        // Real TCP listeners on 127.0.0.1; false gives FakeListener objects.
        bool realLoopbackListeners = true;
        SocketTransportTiming timing = testTiming();
        NetworkPath path = satisfiedPath();
        // Advertises 127.0.0.1 under the path's first interface name.
        NetworkInterfaceProvider provider = loopbackProvider();
        bool setDelegate = true;
        // The application runs its actors on one thread.
        unsigned runtimeThreads = 2;
        // Where data connections run, as in the application; none: the runtime.
        std::shared_ptr<ConnectionThread> dataConnectionThread;
    };

    // Default time-outs, a quick listener retry.
    static SocketTransportTiming testTiming();
    static NetworkInterfaceProvider loopbackProvider();

    SocketTransportHarness() : SocketTransportHarness(Options{}) {}
    explicit SocketTransportHarness(Options options);
    ~SocketTransportHarness();

    template <class T>
    T run(asio::awaitable<T> awaitable, std::chrono::milliseconds timeout = kWaitTimeout) {
        return runAwaitable(runtime.executor(), std::move(awaitable), timeout);
    }

    // Starts the transport (after setting the delegate, unless told not to).
    void start();
    void stop();
    // The listener port of a category once its listener is ready; throws when it never is.
    std::uint16_t waitForPort(SocketConnectionCategory category);
    bool waitForConnectionCount(SocketConnectionCategory category, std::size_t count);

    struct PairedPhone {
        PhoneClient data;
        Bytes token;
        std::uint64_t dataConnectionId = 0;
    };
    // A phone whose data connection was accepted: it holds a live bind token.
    PairedPhone pairPhone(const Uuid& device = Uuid::random());
    PhoneClient connect(SocketConnectionCategory category);
    // A slide socket bound with `token`; throws unless the answer is 0x01.
    PhoneClient bindSlideSocket(ByteView token);

    // Before the runtime: goes after it, and after every socket made on it.
    std::shared_ptr<ConnectionThread> dataConnectionThread;
    Runtime runtime;
    std::shared_ptr<FakeNetworkPlatform> platform;
    std::shared_ptr<RecordingTransportDelegate> delegate;
    std::shared_ptr<SocketTransport> transport;

private:
    bool stopped_ = false;
};

// The number of the latest connection of `category` the transport accepted, read
// from its "Connection accepted" line; throws when there is none.
std::uint64_t latestAcceptedConnectionNumber(const LogCapture& logs, SocketConnectionCategory category);

// A slide image payload: the slide number big-endian, then `size` bytes of a pattern.
Bytes slideImagePayload(std::uint16_t slide, std::size_t size);

}  // namespace vt::test
