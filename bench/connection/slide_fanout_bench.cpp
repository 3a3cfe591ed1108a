// Slide-image fan-out through the whole connection services: an export folder
// of 100 images of 300 KB read and sent by the coordinator's image task to 1,
// 4 and 16 phones' slide sockets over loopback, against raw asio writes of the
// same frames to as many loopback sockets (the transport benchmark's baseline).
// The services run on the application's threads: one for the actors, where the
// slide images are written, and the connections thread for the data connections;
// the raw writes run on one thread too, unless told otherwise. Both sides send
// once untimed before the timed passes, so the raw frames have been read by the
// kernel when they are timed, as the services' image bytes are by the read()
// that fills them (see bench::readByKernel).
// Goal: services / raw >= 0.9 at 1, 4 and 16 phones.
// Below each row: the processor time per image of the raw writer's thread (with
// one raw thread), then of the actor thread, which writes the images, and of the
// connections thread. Wall time swings with the machine's load; a thread's own
// processor time much less, so it is the figure to compare when a change to the
// send path is small.
//
// Usage: bench_connection_slide_fanout [rounds] [raw threads] [phone counts]
//        (5 rounds, 1 thread and "1,4,16" phones by default)
#include <algorithm>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_scene.h"
#include "bench_setup.h"
#include "core/heap_settings.h"

namespace {

using namespace vt;
using Clock = std::chrono::steady_clock;

constexpr int kImages = 100;
constexpr std::size_t kImageBytes = 300 * 1000;
constexpr int kDefaultRounds = 5;
// Streams timed back to back on each side of a round. One stream of 100 images
// to one phone takes some 10 ms, shorter than the swings of a virtual machine's
// speed, which last a hundred milliseconds and more: one build's streams took
// from 7 to 23 ms within one scene, and with one stream a side the median ratio
// of a run of that build went from 0.45 to 0.9. Ten a side average over them.
constexpr int kStreamsPerRound = 10;

// Processor time per image of one round, in microseconds.
struct ThreadCpu {
    double actor = 0;
    double connections = 0;
};
std::vector<ThreadCpu> roundsCpu;

double servicesSeconds(int phones) {
    test::ConnectionServices::Options options;
    options.runtimeThreads = 1;  // as in the application
    auto connections = std::make_shared<ConnectionThread>("connections");
    options.dataConnectionThread = connections;
    bench::BenchScene scene(phones, kImages, kImageBytes, std::move(options));
    const auto actorCpu = [&] {
        return scene.services.run([]() -> asio::awaitable<double> { co_return bench::threadCpuSeconds(); }());
    };
    const auto connectionsCpu = [&] {
        return asio::post(connections->executor(), asio::use_future([] { return bench::threadCpuSeconds(); })).get();
    };
    // A first stream untimed: a new instance's first images land in memory its
    // threads have never used (some 300 fresh pages, slow to touch here; see
    // bench::readByKernel), which made the first stream 30-40% slower than the next.
    scene.streamOnce();
    const double actorBefore = actorCpu(), connectionsBefore = connectionsCpu();
    const auto start = Clock::now();
    for (int i = 0; i < kStreamsPerRound; ++i) scene.streamOnce();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    constexpr int kTimedImages = kImages * kStreamsPerRound;
    roundsCpu.push_back(
        {(actorCpu() - actorBefore) * 1e6 / kTimedImages, (connectionsCpu() - connectionsBefore) * 1e6 / kTimedImages});
    return seconds;
}

void printCpuRow() {
    std::vector<double> actor, connections;
    for (const auto& round : roundsCpu) {
        actor.push_back(round.actor);
        connections.push_back(round.connections);
    }
    roundsCpu.clear();
    if (actor.empty()) return;
    std::printf(
        "          processor time per image: actor thread %.0f us (rounds %.0f-%.0f), connections thread %.0f us\n",
        bench::median(actor), *std::min_element(actor.begin(), actor.end()),
        *std::max_element(actor.begin(), actor.end()), bench::median(connections));
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultRounds;
    const unsigned rawThreads = argc > 2 ? static_cast<unsigned>(std::max(1, std::atoi(argv[2]))) : 1;
    // The heap as the application sets it up.
    vt::applyHeapSettings();
    bench::quietLogging();
    std::printf(
        "slide-image fan-out through the coordinator: %d images x %zu bytes, %d alternating rounds of %d streams a "
        "side, raw asio on %u thread(s)\n",
        kImages, kImageBytes, rounds, kStreamsPerRound, rawThreads);
    bench::printFanoutHeading("phones", "services");
    std::vector<int> phoneCounts;
    for (const char* at = argc > 3 ? argv[3] : "1,4,16"; *at != '\0';) {
        char* end = nullptr;
        const long count = std::strtol(at, &end, 10);
        if (end == at || count < 1 || count > 256) {
            std::fprintf(stderr, "phone counts: a comma-separated list of numbers from 1 to 256\n");
            return 2;
        }
        phoneCounts.push_back(static_cast<int>(count));
        at = *end == ',' ? end + 1 : end;
    }
    for (int phones : phoneCounts) {
        bench::printFanoutRow(
            phones, rounds, kImages, kImageBytes, rawThreads, [phones] { return servicesSeconds(phones); },
            kStreamsPerRound);
        printCpuRow();
    }
    return 0;
}
