/*
 * Runs a SocketTransport on a private runtime and lets plain test code drive it by blocking on its
 * coroutines through run(). The constructor wires platform, transport and delegate, but listening
 * begins only with start(). Ports are then polled for, phones connect to them, and pairing takes
 * its token from the phone's answer and its connection id from the recording delegate. The two
 * free functions read an id out of captured log lines and build payloads with predictable bytes.
 */
#include "support/socket_transport_harness.h"

#include <stdexcept>

#include "platform/linux/linux_network_platform.h"

namespace vt::test {

SocketTransportTiming SocketTransportHarness::testTiming() {
    SocketTransportTiming timing;
    timing.listenerRetryDelay = std::chrono::milliseconds(20);
    return timing;
}

NetworkInterfaceProvider SocketTransportHarness::loopbackProvider() {
    return [](const std::vector<NetworkInterfaceDescriptor>& descriptors) -> std::vector<NetworkInterfaceOption> {
        if (descriptors.empty()) return {};
        const auto& d = descriptors.front();
        return {{d.name, d.kind, "127.0.0.1", d.isUsedByCurrentPath}};
    };
}

SocketTransportHarness::SocketTransportHarness(Options options)
    : dataConnectionThread(options.dataConnectionThread),
      runtime(options.runtimeThreads),
      delegate(std::make_shared<RecordingTransportDelegate>()) {
    std::shared_ptr<NetworkPlatform> real;
    if (options.realLoopbackListeners) {
        LinuxNetworkPlatform::Options linux;
        linux.bindAddress = "127.0.0.1";
        real = std::make_shared<LinuxNetworkPlatform>(runtime.executor(), linux);
    }
    platform = std::make_shared<FakeNetworkPlatform>(options.path, real);
    transport = std::make_shared<SocketTransport>(runtime.executor(), platform, options.provider, options.timing,
                                                  dataConnectionThread);
    // Done before setDelegate, so the delegate has a transport to answer on before the first
    // request can reach it.
    delegate->answerConnectRequestsOn(transport);
    if (options.setDelegate) run(transport->setDelegate(delegate));
}

SocketTransportHarness::~SocketTransportHarness() {
    // run() can throw, for instance on a time-out, and an exception leaving a destructor would end
    // the whole test program.
    try {
        stop();
    } catch (...) {
    }
    // Comes after stop(), whose coroutine needs the runtime's threads to finish.
    runtime.stop();
    if (dataConnectionThread) dataConnectionThread->stop();
}

void SocketTransportHarness::start() { run(transport->start()); }

void SocketTransportHarness::stop() {
    if (stopped_) return;
    // Set before the call, so a stop that throws is not tried again by the destructor.
    stopped_ = true;
    run(transport->stop());
}

std::uint16_t SocketTransportHarness::waitForPort(SocketConnectionCategory category) {
    std::optional<std::uint16_t> port;
    const bool ready = waitUntil([&] {
        port = run(transport->listenerPort(category));
        return port.has_value();
    });
    if (!ready) throw std::runtime_error("listener for " + describe(category) + " never became ready");
    return *port;
}

bool SocketTransportHarness::waitForConnectionCount(SocketConnectionCategory category, std::size_t count) {
    // The count must match exactly; a higher one keeps waiting.
    return waitUntil([&] { return run(transport->connectionCount(category)) == count; });
}

PhoneClient SocketTransportHarness::connect(SocketConnectionCategory category) {
    return PhoneClient(waitForPort(category));
}

SocketTransportHarness::PairedPhone SocketTransportHarness::pairPhone(const Uuid& device) {
    PairedPhone phone{connect(SocketConnectionCategory::data), {}, 0};
    // Taken before the request: with 2 accepted so far, the wait is for 3 and back() is this
    // phone's, provided no other phone pairs meanwhile.
    const auto before = delegate->acceptedConnections().size();
    auto token = phone.data.requestConnect(device);
    if (!token) throw std::runtime_error("connect request was not accepted");
    phone.token = *token;
    if (!delegate->waitForAcceptedCount(before + 1)) throw std::runtime_error("no accepted connection recorded");
    phone.dataConnectionId = delegate->acceptedConnections().back();
    return phone;
}

PhoneClient SocketTransportHarness::bindSlideSocket(ByteView token) {
    auto slide = connect(SocketConnectionCategory::slideImages);
    const auto answer = slide.bindSlideSocket(token);
    // An empty answer compares unequal as well, so it throws too.
    if (answer != std::optional<std::uint8_t>(0x01)) throw std::runtime_error("slide socket was not authorised");
    return slide;
}

std::uint64_t latestAcceptedConnectionNumber(const LogCapture& logs, SocketConnectionCategory category) {
    const auto prefix = "SocketTransport: Connection accepted; category=" + describe(category) + "; id=";
    const auto lines = logs.withPrefix(AppLogLevel::information, LogChannel::network(), prefix);
    if (lines.empty()) throw std::runtime_error("no accepted connection for " + describe(category));
    // stoull stops at the first character that is not a digit, so text after the id does no harm.
    return std::stoull(lines.back().text.substr(prefix.size()));
}

Bytes slideImagePayload(std::uint16_t slide, std::size_t size) {
    Bytes payload = uint16Data(slide);
    payload.reserve(size + 2);
    // For slide 1 the pattern runs 1, 32, 63 and wraps at 256. Slides 256 apart share a pattern
    // and differ only in the leading number.
    for (std::size_t i = 0; i < size; ++i) payload.push_back(static_cast<std::uint8_t>((i * 31 + slide) & 0xFF));
    return payload;
}

}  // namespace vt::test
