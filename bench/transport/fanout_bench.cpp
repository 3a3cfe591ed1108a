// Slide-image fan-out: 100 images of 300 KB sent through the socket transport
// to 1, 4 and 16 authorised slide sockets over loopback, against raw asio
// writes of the same frames to the same number of loopback sockets read by the
// same phone reader. Goal: transport / raw >= 0.8.
#include <asio/co_spawn.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench_setup.h"
#include "support/socket_transport_harness.h"

namespace {

using namespace vt;
using Clock = std::chrono::steady_clock;

constexpr int kImages = 100;
constexpr std::size_t kImageBytes = 300 * 1000;
constexpr int kRounds = 5;

double transportSeconds(int sockets) {
    test::SocketTransportHarness harness;
    harness.start();
    std::vector<test::SocketTransportHarness::PairedPhone> phones;
    std::vector<test::PhoneClient> slides;
    for (int i = 0; i < sockets; ++i) {
        phones.push_back(harness.pairPhone());
        slides.push_back(harness.bindSlideSocket(phones.back().token));
    }
    std::vector<Message> images;
    for (int i = 0; i < kImages; ++i)
        images.push_back({static_cast<std::uint16_t>(i), MessageType::slideImage,
                          test::slideImagePayload(static_cast<std::uint16_t>(i), kImageBytes)});
    bench::FrameReaders readers(slides, kImages);
    const auto start = Clock::now();
    // As the sender of slide images does: one task awaiting each send in turn.
    auto transport = harness.transport;
    harness.run(asio::co_spawn(
                    harness.runtime.executor(),
                    [&images, transport]() -> asio::awaitable<void> {
                        for (auto& image : images) co_await transport->send(std::move(image));
                    },
                    asio::use_awaitable),
                std::chrono::seconds(120));
    if (!readers.join()) std::fprintf(stderr, "transport: a reader failed\n");
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
    bench::quietLogging();
    std::printf("slide-image fan-out: %d images x %zu bytes, best of %d alternating rounds\n", kImages, kImageBytes,
                kRounds);
    std::printf("%8s %16s %16s %8s\n", "sockets", "transport MB/s", "raw asio MB/s", "ratio");
    for (int sockets : {1, 4, 16}) {
        const double bytes = double(kImages) * double(kImageBytes) * sockets;
        // Rounds alternate between the two, so that load from elsewhere on the machine hits both alike.
        double t = 1e9, r = 1e9;
        for (int round = 0; round < kRounds; ++round) {
            t = std::min(t, transportSeconds(sockets));
            r = std::min(r, bench::rawFanoutSeconds(sockets, kImages, kImageBytes));
        }
        std::printf("%8d %16.1f %16.1f %8.2f\n", sockets, bytes / t / 1e6, bytes / r / 1e6, r / t);
    }
    return 0;
}
