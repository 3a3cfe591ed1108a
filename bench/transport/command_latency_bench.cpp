// Latency of a command frame from a phone socket to the transport's delegate
// over loopback: p50 and p99 of 5,000 commands sent one at a time.
// Goal: p99 < 200 us.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench_setup.h"
#include "support/socket_transport_harness.h"

int main() {
    using namespace vt;
    using Clock = std::chrono::steady_clock;
    bench::quietLogging();
    constexpr int kWarmUp = 500;
    constexpr int kCommands = 5000;

    test::SocketTransportHarness harness;
    std::atomic<std::int64_t> arrived{0};
    harness.delegate->setOnReceive([&](const Message& m, const ConnectionId&) -> asio::awaitable<void> {
        if (m.type == MessageType::nextSlide)
            arrived.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
        co_return;
    });
    harness.start();
    auto phone = harness.pairPhone();
    const auto frame = [] {
        const auto encoded = Message{1, MessageType::nextSlide, std::nullopt}.encode();
        Bytes f = uint64Data(encoded.size());
        f.insert(f.end(), encoded.begin(), encoded.end());
        return f;
    }();

    std::vector<double> micros;
    micros.reserve(kCommands);
    for (int i = 0; i < kWarmUp + kCommands; ++i) {
        arrived.store(0, std::memory_order_relaxed);
        const auto sent = Clock::now();
        phone.data.sendRaw(frame);
        std::int64_t at = 0;
        while ((at = arrived.load(std::memory_order_acquire)) == 0) {
        }
        if (i >= kWarmUp)
            micros.push_back(
                std::chrono::duration<double, std::micro>(Clock::duration(at) - sent.time_since_epoch()).count());
    }
    std::sort(micros.begin(), micros.end());
    const auto pct = [&](double p) { return micros[static_cast<std::size_t>(p * (micros.size() - 1))]; };
    std::printf("command latency, phone socket to delegate, %d commands over loopback\n", kCommands);
    std::printf("p50 %.1f us   p99 %.1f us   max %.1f us\n", pct(0.50), pct(0.99), micros.back());
    return 0;
}
