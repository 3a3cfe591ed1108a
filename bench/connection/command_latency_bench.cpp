// Latency of nextSlide through the whole connection services: from the phone's
// data socket through the transport, the connection manager's filter, the
// coordinator, the message handler and the keyboard manager to the input
// injector on the main thread. p50 and p99 of 3,000 commands sent one at a
// time, with 1 and with 16 phones connected while slide images stream to all
// of them. Goal: p99 < 1 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench_scene.h"
#include "bench_setup.h"

namespace {

using namespace vt;
using Clock = std::chrono::steady_clock;

constexpr int kWarmUp = 300;
constexpr int kCommands = 3000;
constexpr int kImages = 20;
constexpr std::size_t kImageBytes = 300 * 1000;

void measure(int phoneCount, bool streaming) {
    bench::BenchScene scene(phoneCount, kImages, kImageBytes);
    auto& injector = *scene.services.injector;
    auto& phone = scene.phones.front();
    if (streaming) scene.startStreaming();

    std::vector<double> micros;
    micros.reserve(kCommands);
    std::uint16_t seq = 10;
    for (int i = 0; i < kWarmUp + kCommands; ++i) {
        injector.clear();
        const Message command{seq++, MessageType::nextSlide, std::nullopt};
        const auto sent = Clock::now();
        phone.data.sendMessage(command);
        // The key-down event's own time stamp is the arrival; polling only finds it.
        std::vector<test::FakeInputInjector::Posted> posted;
        while ((posted = injector.posted()).empty()) std::this_thread::sleep_for(std::chrono::microseconds(20));
        if (i >= kWarmUp) micros.push_back(std::chrono::duration<double, std::micro>(posted.front().at - sent).count());
        // The key-up follows at once; let it land before the next command.
        while (injector.posted().size() < 2) std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    if (streaming) scene.stopStreaming();

    std::sort(micros.begin(), micros.end());
    const auto pct = [&](double p) { return micros[static_cast<std::size_t>(p * (micros.size() - 1))]; };
    std::printf("%7d %10s %10.1f %10.1f %10.1f\n", phoneCount, streaming ? "yes" : "no", pct(0.50), pct(0.99),
                micros.back());
}

}  // namespace

int main() {
    bench::quietLogging();
    std::printf("nextSlide latency, phone socket to input injector, %d commands over loopback (us)\n", kCommands);
    std::printf("%7s %10s %10s %10s %10s\n", "phones", "images", "p50", "p99", "max");
    measure(1, false);
    measure(1, true);
    measure(16, true);
    return 0;
}
