// Slide-image fan-out through the whole connection services: an export folder
// of 100 images of 300 KB read and sent by the coordinator's image task to 1,
// 4 and 16 phones' slide sockets over loopback, against raw asio writes of the
// same frames to as many loopback sockets (the transport benchmark's baseline).
// The services run on the application's threads: one for the actors, where the
// slide images are written, and the connections thread for the data connections;
// the raw writes run on one thread too, unless told otherwise. Both sides send
// once untimed before the timed pass, so the raw frames have been read by the
// kernel when they are timed, as the services' image bytes are by the read()
// that fills them (see bench::readByKernel).
// Goal: services / raw >= 0.9 at 1, 4 and 16 phones.
//
// Usage: bench_connection_slide_fanout [rounds] [raw threads]   (5 rounds, 1 thread by default)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bench_scene.h"
#include "bench_setup.h"

namespace {

using namespace vt;
using Clock = std::chrono::steady_clock;

constexpr int kImages = 100;
constexpr std::size_t kImageBytes = 300 * 1000;
constexpr int kDefaultRounds = 5;

double servicesSeconds(int phones) {
    test::ConnectionServices::Options options;
    options.runtimeThreads = 1;  // as in the application
    options.dataConnectionThread = std::make_shared<ConnectionThread>("connections");
    bench::BenchScene scene(phones, kImages, kImageBytes, std::move(options));
    // A first stream untimed: a new instance's first images land in memory its
    // threads have never used (some 300 fresh pages, slow to touch here; see
    // bench::readByKernel), which made the first stream 30-40% slower than the next.
    scene.streamOnce();
    const auto start = Clock::now();
    scene.streamOnce();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultRounds;
    const unsigned rawThreads = argc > 2 ? static_cast<unsigned>(std::max(1, std::atoi(argv[2]))) : 1;
    bench::quietLogging();
    std::printf(
        "slide-image fan-out through the coordinator: %d images x %zu bytes, %d alternating rounds, raw asio on %u "
        "thread(s)\n",
        kImages, kImageBytes, rounds, rawThreads);
    bench::printFanoutHeading("phones", "services");
    for (int phones : {1, 4, 16})
        bench::printFanoutRow(phones, rounds, kImages, kImageBytes, rawThreads,
                              [phones] { return servicesSeconds(phones); });
    return 0;
}
