// Slide-image fan-out: 100 images of 300 KB sent through the socket transport
// to 1, 4 and 16 authorised slide sockets over loopback, against raw asio
// writes of the same frames to the same number of loopback sockets read by the
// same phone reader. The transport runs on the application's threads: one for
// the actors, where slide images are written, and the connections thread for the
// data connections; the raw writes run on one thread too, unless told otherwise.
// Each side sends ten times a round after an untimed pass, on the heap the
// application sets up: a single stream of 100 images takes some 10 ms, less
// than the swings of a virtual machine's speed (see the coordinator's fan-out
// benchmark). The transport's frames are made afresh for each pass, untimed,
// since a send consumes its message.
// Goal: transport / raw >= 0.8.
//
// Usage: bench_transport_fanout [rounds] [raw threads]   (5 rounds, 1 thread by default)
#include <asio/co_spawn.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_setup.h"
#include "support/socket_transport_harness.h"
#include "core/heap_settings.h"

namespace {

using namespace vt;
using Clock = std::chrono::steady_clock;

constexpr int kImages = 100;
constexpr std::size_t kImageBytes = 300 * 1000;
constexpr int kDefaultRounds = 5;
constexpr int kPassesPerRound = 10;  // timed passes a side per round

double transportSeconds(int sockets) {
    test::SocketTransportHarness::Options options;
    options.runtimeThreads = 1;  // as in the application
    options.dataConnectionThread = std::make_shared<ConnectionThread>("connections");
    test::SocketTransportHarness harness(std::move(options));
    harness.start();
    std::vector<test::SocketTransportHarness::PairedPhone> phones;
    std::vector<test::PhoneClient> slides;
    for (int i = 0; i < sockets; ++i) {
        phones.push_back(harness.pairPhone());
        slides.push_back(harness.bindSlideSocket(phones.back().token));
    }
    const auto makeImages = [] {
        std::vector<Message> images;
        for (int i = 0; i < kImages; ++i)
            images.push_back({static_cast<std::uint16_t>(i), MessageType::slideImage,
                              test::slideImagePayload(static_cast<std::uint16_t>(i), kImageBytes)});
        // Prepared as the baseline's frames are.
        std::vector<ByteView> payloads;
        for (const auto& image : images) payloads.emplace_back(*image.payload);
        bench::readByKernel(payloads);
        return images;
    };
    // As the sender of slide images does: one task awaiting each send in turn.
    const auto sendAll = [&harness, &slides](std::vector<Message> images) {
        bench::FrameReaders readers(slides, kImages);
        auto transport = harness.transport;
        harness.run(asio::co_spawn(
                        harness.runtime.executor(),
                        [&images, transport]() -> asio::awaitable<void> {
                            for (auto& image : images) co_await transport->send(std::move(image));
                        },
                        asio::use_awaitable),
                    std::chrono::seconds(120));
        if (!readers.join()) std::fprintf(stderr, "transport: a reader failed\n");
    };
    // A first pass untimed, as the baseline's.
    sendAll(makeImages());
    double seconds = 0;
    for (int pass = 0; pass < kPassesPerRound; ++pass) {
        auto images = makeImages();
        const auto start = Clock::now();
        sendAll(std::move(images));
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultRounds;
    const unsigned rawThreads = argc > 2 ? static_cast<unsigned>(std::max(1, std::atoi(argv[2]))) : 1;
    vt::applyHeapSettings();
    bench::quietLogging();
    std::printf(
        "slide-image fan-out: %d images x %zu bytes, %d alternating rounds of %d passes a side, raw asio on %u "
        "thread(s)\n",
        kImages, kImageBytes, rounds, kPassesPerRound, rawThreads);
    bench::printFanoutHeading("sockets", "transport");
    for (int sockets : {1, 4, 16})
        bench::printFanoutRow(
            sockets, rounds, kImages, kImageBytes, rawThreads, [sockets] { return transportSeconds(sockets); },
            kPassesPerRound);
    return 0;
}
