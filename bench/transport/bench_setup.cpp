/*
 * Times the sending of slide-image frames to several loopback sockets with plain asio writes and
 * prints the result beside a measured alternative. Each round of a printed row runs the caller's
 * function first and then the raw baseline, which builds its frames, connects its sockets, makes
 * one untimed pass and then the timed ones. In a pass, reader threads drain the client ends while
 * one coroutine writes, and the pass ends only when those threads have joined. The remaining
 * helpers redirect logging, have the kernel read buffers, and take processor times and medians.
 */
#include "bench_setup.h"

#include <asio/co_spawn.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/async/runtime.h"
#include "core/log.h"
#include "core/message.h"
#include "support/socket_transport_harness.h"

namespace vt::bench {

namespace {
class NullSink final : public SystemLogSink {
public:
    bool isEnabled(EntryType) const override { return false; }
    void emit(EntryType, const std::string&, const std::string&, const std::string&) override {}
};
}  // namespace

// setenv changes the whole process, so call this before other threads read the environment and
// before anything looks up these folders. Existing values are overwritten.
void quietLogging() {
    const auto home = std::filesystem::temp_directory_path() / "vt-bench-home";
    std::filesystem::create_directories(home);
    for (const char* var : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
        ::setenv(var, (home / var).c_str(), 1);
    Log::setSystemSink(std::make_shared<NullSink>());
}

namespace {}  // namespace

// The threads hold references to the elements of `sockets` and to this object, so neither may move
// or go away before join() returns.
FrameReaders::FrameReaders(std::vector<test::PhoneClient>& sockets, int frames) {
    for (auto& s : sockets) {
        threads_.emplace_back([&s, frames, this] {
            for (int seen = 0; seen < frames; ++seen) {
                if (!s.readFrame(std::chrono::seconds(60))) {
                    // Ends this reader alone; the others go on to their own frame count.
                    failed_ = true;
                    break;
                }
            }
        });
    }
}

bool FrameReaders::join() {
    for (auto& t : threads_) t.join();
    // Read after the last thread has ended, so no reader can still set it.
    return !failed_;
}

// Sorts its own copy, leaving the caller's order alone. {3, 1, 2} gives 2 and {4, 1, 3, 2} gives
// 2.5; an empty vector would index out of range.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

void readByKernel(const std::vector<ByteView>& buffers) {
    const int fd = ::memfd_create("vt-bench-read", MFD_CLOEXEC);
    if (fd < 0) {
        std::perror("memfd_create");
        std::exit(1);
    }
    // Always at the start of the file, so it never holds more than the largest buffer.
    for (const auto buffer : buffers) {
        // pwrite may take only part of a buffer, so `done` serves as both the progress and the
        // file offset. An interrupted call is repeated from the same place.
        for (std::size_t done = 0; done < buffer.size();) {
            const auto n = ::pwrite(fd, buffer.data() + done, buffer.size() - done, static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                std::perror("pwrite");
                std::exit(1);
            }
            done += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
}

double threadCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    // System time is included because socket writes do much of their work in the kernel.
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double rawFanoutSeconds(int sockets, int images, std::size_t imageBytes, unsigned threads, int passes,
                        double* writerCpuPerImage) {
    using Clock = std::chrono::steady_clock;
    // Declared before the acceptor and sockets so that it is destroyed after them; they must not
    // outlive its context.
    Runtime runtime(threads);
    asio::ip::tcp::acceptor acceptor(runtime.context(), {asio::ip::make_address("127.0.0.1"), 0});
    const auto port = acceptor.local_endpoint().port();
    std::vector<test::PhoneClient> phones;
    std::vector<asio::ip::tcp::socket> servers;
    // Connecting and accepting in turn pairs phones[i] with servers[i]. Both vectors are complete
    // before any reader takes a reference into them.
    for (int i = 0; i < sockets; ++i) {
        phones.emplace_back(port);
        servers.push_back(acceptor.accept());
        // The slide listener's settings.
        servers.back().set_option(asio::ip::tcp::no_delay(false));
        servers.back().set_option(asio::socket_base::keep_alive(true));
    }
    std::vector<std::shared_ptr<const Bytes>> frames;
    for (int i = 0; i < images; ++i) {
        const Message m{static_cast<std::uint16_t>(i), MessageType::slideImage,
                        test::slideImagePayload(static_cast<std::uint16_t>(i), imageBytes)};
        auto encoded = m.encode();
        // The encoded message's length goes in front of it.
        Bytes frame = uint64Data(encoded.size());
        frame.insert(frame.end(), encoded.begin(), encoded.end());
        frames.push_back(std::make_shared<const Bytes>(std::move(frame)));
    }
    // With one thread every write runs on it, so its processor time is the writer's.
    double writerCpu = 0;
    // Each frame offered to the kernel whole, as the transport writes it (plain
    // transfer_all would offer 64 KiB a call).
    const auto writeAll = [&]() -> asio::awaitable<void> {
        // asio asks this before each write how many bytes it may offer next; 0 ends the operation,
        // here on an error.
        const auto allAtOnce = [](const std::error_code& ec, std::size_t) -> std::size_t {
            return ec ? 0 : std::numeric_limits<std::size_t>::max();
        };
        // Both readings must come from one thread to be comparable. With several, the coroutine
        // may resume on another after a co_await, which is why the result is then reported as -1.
        const double cpuBefore = threadCpuSeconds();
        for (const auto& frame : frames)
            for (auto& s : servers) co_await asio::async_write(s, asio::buffer(*frame), allAtOnce, asio::use_awaitable);
        writerCpu += threadCpuSeconds() - cpuBefore;
    };
    const auto pass = [&] {
        FrameReaders readers(phones, images);
        // get() blocks until the last write completes, keeping the captured locals alive, and
        // rethrows an exception from the coroutine.
        asio::co_spawn(runtime.executor(), writeAll, asio::use_future).get();
        if (!readers.join()) std::fprintf(stderr, "raw: a reader failed\n");
    };
    // A first pass untimed, as the measured side's first: the connections, the
    // readers' memory and the event loop have been used once when timing starts,
    // and the kernel has read every frame once (see readByKernel).
    pass();
    // Drops what the untimed pass added.
    writerCpu = 0;
    const auto start = Clock::now();
    for (int i = 0; i < passes; ++i) pass();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Divided by images and passes but not by sockets: 0.3 s over 100 images and 3 passes is 0.001
    // s per image.
    if (writerCpuPerImage) *writerCpuPerImage = threads == 1 ? writerCpu / (double(images) * passes) : -1;
    return seconds;
}

void printFanoutHeading(const char* targets, const char* measured) {
    std::printf("%8s %16s %13s %14s %13s %11s %13s\n", targets, (std::string(measured) + " MB/s").c_str(), "(rounds)",
                "raw asio MB/s", "(rounds)", "best ratio", "median ratio");
}

void printFanoutRow(int targets, int rounds, int images, std::size_t imageBytes, unsigned rawThreads,
                    const std::function<double()>& measured, int passes) {
    // Counts image bytes only, in units of 10^6: 10 images of 1,000,000 bytes to 4 targets in 2
    // passes make 80.
    const double megabytes = double(images) * double(imageBytes) * targets * passes / 1e6;
    std::vector<double> measuredSpeeds, rawSpeeds, ratios, writerCpu;
    // At least one round runs, since the extremes and medians below need a value.
    for (int round = 0; round < std::max(rounds, 1); ++round) {
        const double measuredSeconds = measured();
        double writerCpuPerImage = -1;
        const double rawSeconds = rawFanoutSeconds(targets, images, imageBytes, rawThreads, passes, &writerCpuPerImage);
        if (writerCpuPerImage >= 0) writerCpu.push_back(writerCpuPerImage * 1e6);
        measuredSpeeds.push_back(megabytes / measuredSeconds);
        rawSpeeds.push_back(megabytes / rawSeconds);
        // Both sides send the same amount, so inverted times give the speed ratio: 2 s measured
        // against 1 s raw is 0.5.
        ratios.push_back(rawSeconds / measuredSeconds);
    }
    // The rounds' slowest and fastest, so that an unsteady side shows.
    const auto spread = [](const std::vector<double>& speeds) {
        const auto [low, high] = std::minmax_element(speeds.begin(), speeds.end());
        return std::to_string(std::lround(*low)) + "-" + std::to_string(std::lround(*high));
    };
    const double bestMeasured = *std::max_element(measuredSpeeds.begin(), measuredSpeeds.end());
    const double bestRaw = *std::max_element(rawSpeeds.begin(), rawSpeeds.end());
    // The best ratio may pair speeds from different rounds, while the median compares within each
    // round.
    std::printf("%8d %16.1f %13s %14.1f %13s %11.2f %13.2f\n", targets, bestMeasured, spread(measuredSpeeds).c_str(),
                bestRaw, spread(rawSpeeds).c_str(), bestMeasured / bestRaw, median(ratios));
    if (!writerCpu.empty()) {
        const auto [low, high] = std::minmax_element(writerCpu.begin(), writerCpu.end());
        std::printf("          raw writer's processor time per image: %.0f us (rounds %.0f-%.0f)\n", median(writerCpu),
                    *low, *high);
    }
}

}  // namespace vt::bench
