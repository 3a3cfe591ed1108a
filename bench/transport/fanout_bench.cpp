// Slide-image fan-out: 100 images of 300 KB sent through the socket transport
// to 1, 4 and 16 authorised slide sockets over loopback, against raw asio
// writes of the same frames to the same number of loopback sockets read by the
// same phone reader. Goal: transport / raw >= 0.8.
#include <asio/co_spawn.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench_setup.h"
#include "support/socket_transport_harness.h"

namespace {

using namespace vt;
using Clock = std::chrono::steady_clock;

constexpr int kImages = 100;
constexpr std::size_t kImageBytes = 300 * 1000;
constexpr int kRounds = 5;

// Each reader drains its socket until it has seen `kImages` frames.
class Readers {
public:
    explicit Readers(std::vector<test::PhoneClient>& sockets) {
        for (auto& s : sockets) {
            threads_.emplace_back([&s, this] {
                int seen = 0;
                while (seen < kImages) {
                    if (!s.readFrame(std::chrono::seconds(60))) {
                        failed_ = true;
                        break;
                    }
                    ++seen;
                }
            });
        }
    }
    bool join() {
        for (auto& t : threads_) t.join();
        return !failed_;
    }

private:
    std::vector<std::thread> threads_;
    std::atomic<bool> failed_{false};
};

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
    Readers readers(slides);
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

double rawSeconds(int sockets) {
    Runtime runtime(2);
    asio::ip::tcp::acceptor acceptor(runtime.context(), {asio::ip::make_address("127.0.0.1"), 0});
    const auto port = acceptor.local_endpoint().port();
    std::vector<test::PhoneClient> phones;
    std::vector<asio::ip::tcp::socket> servers;
    for (int i = 0; i < sockets; ++i) {
        phones.emplace_back(port);
        servers.push_back(acceptor.accept());
        // The slide listener's settings.
        servers.back().set_option(asio::ip::tcp::no_delay(false));
        servers.back().set_option(asio::socket_base::keep_alive(true));
    }
    std::vector<std::shared_ptr<const Bytes>> frames;
    for (int i = 0; i < kImages; ++i) {
        const Message m{static_cast<std::uint16_t>(i), MessageType::slideImage,
                        test::slideImagePayload(static_cast<std::uint16_t>(i), kImageBytes)};
        auto encoded = m.encode();
        Bytes frame = uint64Data(encoded.size());
        frame.insert(frame.end(), encoded.begin(), encoded.end());
        frames.push_back(std::make_shared<const Bytes>(std::move(frame)));
    }
    Readers readers(phones);
    const auto start = Clock::now();
    // One target after another, each write awaited: the transport's order of work.
    auto done = asio::co_spawn(
        runtime.executor(),
        [&]() -> asio::awaitable<void> {
            for (const auto& frame : frames)
                for (auto& s : servers) co_await asio::async_write(s, asio::buffer(*frame), asio::use_awaitable);
        },
        asio::use_future);
    done.get();
    if (!readers.join()) std::fprintf(stderr, "raw: a reader failed\n");
    return std::chrono::duration<double>(Clock::now() - start).count();
}


}  // namespace

int main() {
    bench::quietLogging();
    std::printf("slide-image fan-out: %d images x %zu bytes, best of %d alternating rounds\n", kImages, kImageBytes, kRounds);
    std::printf("%8s %16s %16s %8s\n", "sockets", "transport MB/s", "raw asio MB/s", "ratio");
    for (int sockets : {1, 4, 16}) {
        const double bytes = double(kImages) * double(kImageBytes) * sockets;
        // Rounds alternate between the two, so that load from elsewhere on the machine hits both alike.
        double t = 1e9, r = 1e9;
        for (int round = 0; round < kRounds; ++round) {
            t = std::min(t, transportSeconds(sockets));
            r = std::min(r, rawSeconds(sockets));
        }
        std::printf("%8d %16.1f %16.1f %8.2f\n", sockets, bytes / t / 1e6, bytes / r / 1e6, r / t);
    }
    return 0;
}
