// Slide-image fan-out through the whole connection services: an export folder
// of 100 images of 300 KB read and sent by the coordinator's image task to 16
// phones' slide sockets over loopback, against raw asio writes of the same
// frames to 16 loopback sockets (the transport benchmark's baseline).
// Goal: services / raw >= 0.9 at 1, 4 and 16 phones.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "bench_scene.h"
#include "bench_setup.h"

namespace {

using namespace vt;
using Clock = std::chrono::steady_clock;

constexpr int kImages = 100;
constexpr std::size_t kImageBytes = 300 * 1000;
constexpr int kRounds = 5;

double servicesSeconds(int phones) {
    bench::BenchScene scene(phones, kImages, kImageBytes);
    const auto start = Clock::now();
    scene.streamOnce();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
    bench::quietLogging();
    std::printf("slide-image fan-out through the coordinator: %d images x %zu bytes, best of %d alternating rounds\n",
                kImages, kImageBytes, kRounds);
    std::printf("%8s %16s %16s %8s\n", "phones", "services MB/s", "raw asio MB/s", "ratio");
    for (int phones : {1, 4, 16}) {
        const double bytes = double(kImages) * double(kImageBytes) * phones;
        // Rounds alternate between the two, so that load from elsewhere on the machine hits both alike.
        double s = 1e9, r = 1e9;
        for (int round = 0; round < kRounds; ++round) {
            s = std::min(s, servicesSeconds(phones));
            r = std::min(r, bench::rawFanoutSeconds(phones, kImages, kImageBytes));
        }
        std::printf("%8d %16.1f %16.1f %8.2f\n", phones, bytes / s / 1e6, bytes / r / 1e6, r / s);
    }
    return 0;
}
