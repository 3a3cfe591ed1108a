// Latency of nextSlide end to end: from the phone's frame on the wire, through
// the whole connection services (transport, the connection manager's filter,
// the coordinator, the message handler and the keyboard manager) and the XTest
// injector, to the key press at an X client with the input focus on a private
// Xvfb. As in the application, the data connections and the XTest calls share
// one thread of their own, beside the single thread of the other actors. Beside it, in the same run and alternating
// with it, the floor: the least program that reads the same frame from a loopback socket, decodes it and fakes the key
// through XTest. Both are timed by the same X client. With 1 phone, and with 1 and 16 phones while slide images stream
// to all of them. Goals: p50 at most 1.3 x the floor's; p99 < 1 ms with 16 phones streaming.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bench_scene.h"
#include "bench_setup.h"
#include "core/heap_settings.h"
#include "platform/linux/xtest_input_injector.h"
#include "support/xvfb_server.h"

// Last: Xlib's macros (Status, None) would clash with names above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace vt;
using Clock = std::chrono::steady_clock;

// Floor and application alternate this many times per scene, in short rounds, so that both
// meet the same load of the machine; the ratio is the median of the rounds' ratios.
constexpr int kRounds = 30;
constexpr int kCommandsPerRound = 100;  // each, after the warm-up
constexpr int kWarmUp = 200;
constexpr int kImages = 20;
constexpr std::size_t kImageBytes = 300 * 1000;

std::int64_t nowTicks() { return Clock::now().time_since_epoch().count(); }

// An X client whose window has the input focus; stamps each key press and release on arrival.
class KeyWatcher {
public:
    explicit KeyWatcher(const std::string& displayName) {
        display_ = XOpenDisplay(displayName.c_str());
        if (!display_) throw std::runtime_error("cannot open " + displayName);
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 64, 64, 0, 0, 0);
        XSelectInput(display_, window_, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
        XMapWindow(display_, window_);
        for (XEvent event; XNextEvent(display_, &event), event.type != MapNotify;) {
        }
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        XSync(display_, False);
        thread_ = std::thread([this] { watch(); });
    }
    ~KeyWatcher() {
        stop_ = true;
        thread_.join();
        XCloseDisplay(display_);
    }

    void reset() {
        pressedAt_ = 0;
        releasedAt_ = 0;
    }
    // The press's arrival; waits for the release too, so that the next command starts clean.
    std::int64_t waitForStroke() const {
        while (releasedAt_.load(std::memory_order_acquire) == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        return pressedAt_.load(std::memory_order_acquire);
    }

private:
    void watch() {
        pollfd fd{ConnectionNumber(display_), POLLIN, 0};
        while (!stop_) {
            if (XPending(display_) == 0 && ::poll(&fd, 1, 50) <= 0) continue;
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                const auto at = nowTicks();
                if (event.type == KeyPress && pressedAt_ == 0) pressedAt_.store(at, std::memory_order_release);
                if (event.type == KeyRelease) releasedAt_.store(at, std::memory_order_release);
            }
        }
    }

    Display* display_ = nullptr;
    Window window_ = 0;
    std::atomic<std::int64_t> pressedAt_{0};
    std::atomic<std::int64_t> releasedAt_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The floor: a blocking read of the frame, its decoding, two XTest calls and a flush.
class FloorProgram {
public:
    explicit FloorProgram(const std::string& displayName) {
        display_ = XOpenDisplay(displayName.c_str());
        if (!display_) throw std::runtime_error("cannot open " + displayName);
        keyCode_ = XKeysymToKeycode(display_, XK_Right);
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("floor: cannot listen");
        phone_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(phone_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("floor: cannot connect");
        const int on = 1;
        ::setsockopt(phone_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        server_ = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        thread_ = std::thread([this] { serve(); });
    }
    ~FloorProgram() {
        ::shutdown(phone_, SHUT_RDWR);
        thread_.join();
        ::close(phone_);
        ::close(server_);
        XCloseDisplay(display_);
    }
    void send(ByteView frame) { [[maybe_unused]] auto written = ::write(phone_, frame.data(), frame.size()); }

private:
    bool readExactly(std::uint8_t* into, std::size_t size) {
        while (size > 0) {
            const auto n = ::read(server_, into, size);
            if (n <= 0) return false;
            into += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    void serve() {
        for (;;) {
            std::uint8_t prefix[8];
            if (!readExactly(prefix, sizeof prefix)) return;
            std::uint64_t length = 0;
            for (auto b : prefix) length = (length << 8) | b;
            Bytes body(length);
            if (!readExactly(body.data(), body.size())) return;
            const auto message = Message::decode(body);
            if (!message || message->type != MessageType::nextSlide) continue;
            XTestFakeKeyEvent(display_, keyCode_, True, CurrentTime);
            XTestFakeKeyEvent(display_, keyCode_, False, CurrentTime);
            XFlush(display_);
        }
    }

    Display* display_ = nullptr;
    unsigned keyCode_ = 0;
    int phone_ = -1;
    int server_ = -1;
    std::thread thread_;
};

Bytes frameOf(const Message& message) {
    const auto encoded = message.encode();
    Bytes frame = uint64Data(encoded.size());
    frame.insert(frame.end(), encoded.begin(), encoded.end());
    return frame;
}

struct Figures {
    double p50 = 0;
    double p99 = 0;
    double max = 0;
};

Figures figuresOf(std::vector<double> micros) {
    std::sort(micros.begin(), micros.end());
    const auto pct = [&](double p) { return micros[static_cast<std::size_t>(p * (micros.size() - 1))]; };
    return {pct(0.50), pct(0.99), micros.back()};
}

// `send` puts the frame of the command numbered `seq` on the wire.
template <class Send>
void measureInto(std::vector<double>& micros, KeyWatcher& watcher, int count, std::uint16_t& seq, Send send) {
    for (int i = 0; i < count; ++i) {
        watcher.reset();
        const auto frame = frameOf(Message{seq++, MessageType::nextSlide, std::nullopt});
        const auto sent = nowTicks();
        send(frame);
        const auto at = watcher.waitForStroke();
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::duration(at - sent)).count());
    }
}

void measure(const std::string& displayName, int phoneCount, bool streaming) {
    auto connections = std::make_shared<ConnectionThread>("connections");
    auto injector = platform::XTestInputInjector::open(displayName);
    if (!injector) throw std::runtime_error("no XTest on " + displayName);
    test::ConnectionServices::Options options;
    options.inputInjector = injector;
    options.injectorActor = connections.get();
    options.runtimeThreads = 1;  // as in the application
    options.dataConnectionThread = connections;
    bench::BenchScene scene(phoneCount, kImages, kImageBytes, std::move(options));
    KeyWatcher watcher(displayName);
    FloorProgram floor(displayName);
    auto& phone = scene.phones.front().data;
    if (streaming) scene.startStreaming();

    std::uint16_t seq = 10;
    std::vector<double> warmUp;
    const auto toApplication = [&](const Bytes& frame) { phone.sendRaw(frame); };
    const auto toFloor = [&](const Bytes& frame) { floor.send(frame); };
    measureInto(warmUp, watcher, kWarmUp, seq, toApplication);
    measureInto(warmUp, watcher, kWarmUp, seq, toFloor);

    std::vector<double> application, floorMicros, ratios;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<double> a, f;
        // Each goes first in every other round.
        if (round % 2 == 0) measureInto(f, watcher, kCommandsPerRound, seq, toFloor);
        measureInto(a, watcher, kCommandsPerRound, seq, toApplication);
        if (round % 2 != 0) measureInto(f, watcher, kCommandsPerRound, seq, toFloor);
        ratios.push_back(figuresOf(a).p50 / figuresOf(f).p50);
        application.insert(application.end(), a.begin(), a.end());
        floorMicros.insert(floorMicros.end(), f.begin(), f.end());
    }
    if (streaming) scene.stopStreaming();

    const auto app = figuresOf(application);
    const auto base = figuresOf(floorMicros);
    std::sort(ratios.begin(), ratios.end());
    std::printf("%7d %7s %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f %10.2f %10.2f\n", phoneCount, streaming ? "yes" : "no",
                base.p50, base.p99, app.p50, app.p99, base.max, app.max, ratios[ratios.size() / 2], app.p99 / base.p99);
}

}  // namespace

int main() {
    // The heap as the application sets it up.
    vt::applyHeapSettings();
    bench::quietLogging();
    if (!test::XvfbServer::isInstalled()) {
        std::printf("command latency: Xvfb is not installed; nothing measured\n");
        return 0;
    }
    test::XvfbServer server;
    if (!server.isRunning()) {
        std::printf("command latency: Xvfb did not start: %s\n", server.error().c_str());
        return 1;
    }
    std::printf(
        "nextSlide, frame on the wire to the key press at an X client on Xvfb (us); the floor reads the same\n"
        "frame and calls XTest directly; %d alternating rounds of %d commands each\n",
        kRounds, kCommandsPerRound);
    std::printf("%7s %7s %9s %9s %9s %9s %9s %9s %10s %10s\n", "phones", "images", "floor50", "floor99", "app50",
                "app99", "floorMax", "appMax", "ratio50", "ratio99");
    measure(server.displayName(), 1, false);
    measure(server.displayName(), 1, true);
    measure(server.displayName(), 16, true);
    return 0;
}
