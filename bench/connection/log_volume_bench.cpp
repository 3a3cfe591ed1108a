// Log volume under hostile peers: the whole connection services on loopback,
// their log written to a day file as the application writes it, while local
// peers flood and churn for 60 s (or the seconds given as the first argument):
//   - silent connections, about 150 a second on each listener;
//   - one connection sending frames without ever asking to connect;
//   - one connection sending connect requests, each naming a fresh phone;
//   - connect-and-close churn, with and without a connect request;
//   - slide sockets presenting tokens that were never issued.
// The new-phone dialog answers "no" at once. Prints the bytes written to the
// log per minute and the most frequent lines; at the end a paired phone must
// still get in. Goal: under 50 kB of log a minute, whatever the peers do.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_setup.h"
#include "connection/connection_services.h"
#include "core/log.h"
#include "core/log_writer.h"
#include "core/setting_keys.h"

namespace {

using namespace vt;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kGoalBytesPerMinute = 50'000;
// One silent peer per listener every this long: about 150 a second on each.
constexpr auto kSilentPeerInterval = std::chrono::microseconds(6'667);
// Client sockets the flood keeps open at most; the transport keeps 64 per category.
constexpr std::size_t kSilentPeersKept = 200;

std::uint64_t directoryBytes(const std::filesystem::path& dir) {
    std::uint64_t total = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.is_regular_file()) total += entry.file_size();
    return total;
}

// The message of a JSON log line up to its first ';' (the line's kind).
std::string kindOf(const std::string& line) {
    const auto key = line.find("\"message\":\"");
    if (key == std::string::npos) return line.substr(0, 60);
    const auto start = key + 11;
    auto end = line.find_first_of(";\"", start);
    if (end == std::string::npos) end = line.size();
    return line.substr(start, std::min<std::size_t>(end - start, 110));
}

// Runs `body` again and again on a thread of its own until stopped; a failure
// to connect or send (the transport closed the peer) just starts the next round.
class PeerLoop {
public:
    template <class F>
    PeerLoop(std::atomic<bool>& running, F body)
        : thread_([&running, body]() mutable {
              while (running) {
                  try {
                      body();
                  } catch (const std::exception&) {
                      std::this_thread::sleep_for(1ms);
                  }
              }
          }) {}
    ~PeerLoop() { thread_.join(); }

private:
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    bench::quietLogging();
    const auto logDir = std::filesystem::temp_directory_path() / "vt-bench-log-volume";
    std::filesystem::remove_all(logDir);
    auto writer = std::make_shared<JsonLinesFileLogWriter>(
        logDir, "mac-app", AppLogLevel::information, std::make_shared<SerialQueue>("vantorelle.logging.file-writer"),
        [] { return std::chrono::system_clock::now(); });
    Log::bootstrap(writer);

    test::ConnectionServices services;
    services.defaults.setBool(setting_keys::kOnboardingCompleted, false);
    services.dialog->script(
        std::vector<test::ScriptedConnectDialog::Reply>(100'000, test::ScriptedConnectDialog::Reply::no));
    services.start();
    const auto dataPort = services.harness.waitForPort(SocketConnectionCategory::data);
    const auto slidesPort = services.harness.waitForPort(SocketConnectionCategory::slideImages);
    writer->queue().runSync([] {});
    const auto before = directoryBytes(logDir);

    std::printf("log volume: the connection services under a flood of local peers for %d s\n", seconds);
    std::atomic<bool> running{true};
    std::atomic<std::uint64_t> silentPeers{0}, unboundFrames{0}, connectRequests{0}, churned{0}, badTokens{0};
    {
        std::vector<std::unique_ptr<PeerLoop>> loops;
        for (const auto port : {dataPort, slidesPort}) {
            auto kept = std::make_shared<std::deque<test::PhoneClient>>();
            loops.push_back(std::make_unique<PeerLoop>(running, [port, kept, &silentPeers] {
                kept->emplace_back(port);
                ++silentPeers;
                if (kept->size() > kSilentPeersKept) kept->pop_front();
                std::this_thread::sleep_for(kSilentPeerInterval);
            }));
        }
        loops.push_back(std::make_unique<PeerLoop>(running, [dataPort, &running, &unboundFrames] {
            test::PhoneClient peer(dataPort);
            for (std::uint16_t seq = 1; running; ++seq) {
                peer.sendMessage(Message{seq, MessageType::nextSlide, std::nullopt});
                ++unboundFrames;
                std::this_thread::sleep_for(200us);
            }
        }));
        loops.push_back(std::make_unique<PeerLoop>(running, [dataPort, &running, &connectRequests] {
            test::PhoneClient peer(dataPort);
            for (std::uint16_t seq = 1; running; ++seq) {
                peer.sendConnectRequest(Uuid::random(), "Peer", seq);
                ++connectRequests;
                if (!peer.readMessage(2s)) return;
            }
        }));
        loops.push_back(std::make_unique<PeerLoop>(running, [dataPort, &churned] {
            {
                test::PhoneClient peer(dataPort);
                peer.sendConnectRequest(Uuid::random(), "Churn", 1);
            }
            { test::PhoneClient peer(dataPort); }
            churned += 2;
            std::this_thread::sleep_for(1ms);
        }));
        loops.push_back(std::make_unique<PeerLoop>(running, [slidesPort, &badTokens] {
            test::PhoneClient peer(slidesPort);
            const auto token = Uuid::random();
            peer.sendSlideConnect(token.data());
            (void)peer.readFrame(2s);
            ++badTokens;
        }));

        const auto start = Clock::now();
        while (Clock::now() - start < std::chrono::seconds(seconds)) {
            std::this_thread::sleep_for(1s);
            // The dialog's and the refusals' clock follows real time.
            services.clock.advance(1s);
        }
        running = false;
        std::printf("flood over; waiting for the peers to stop\n");
    }

    // A paired phone still gets in once the flood is over.
    bool phoneGotIn = false;
    try {
        auto phone = services.connectPairedPhone();
        phoneGotIn = true;
    } catch (const std::exception&) {
    }
    services.stop();
    writer->queue().runSync([] {});
    const auto written = directoryBytes(logDir) - before;
    const double perMinute = double(written) * 60.0 / seconds;

    std::map<std::string, std::size_t> kinds;
    for (const auto& entry : std::filesystem::directory_iterator(logDir)) {
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) ++kinds[kindOf(line)];
    }
    std::vector<std::pair<std::size_t, std::string>> top;
    for (const auto& [kind, count] : kinds) top.emplace_back(count, kind);
    std::sort(top.rbegin(), top.rend());

    std::printf("peers: %llu silent, %llu unbound frames, %llu connect requests, %llu churned, %llu bad tokens\n",
                static_cast<unsigned long long>(silentPeers.load()),
                static_cast<unsigned long long>(unboundFrames.load()),
                static_cast<unsigned long long>(connectRequests.load()),
                static_cast<unsigned long long>(churned.load()), static_cast<unsigned long long>(badTokens.load()));
    std::printf("most frequent lines:\n");
    for (std::size_t i = 0; i < std::min<std::size_t>(top.size(), 8); ++i)
        std::printf("  %6zu  %s\n", top[i].first, top[i].second.c_str());
    std::printf("a paired phone got in afterwards: %s\n", phoneGotIn ? "yes" : "NO");
    std::printf("log written: %llu bytes in %d s = %.0f bytes/minute (goal < %.0f) %s\n",
                static_cast<unsigned long long>(written), seconds, perMinute, kGoalBytesPerMinute,
                perMinute < kGoalBytesPerMinute && phoneGotIn ? "OK" : "OVER");
    return 0;
}
