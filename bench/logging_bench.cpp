// The caller's time per log call while the file writer runs. Callers never wait
// for the disk: the file record is queued and written on the writer's thread.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "core/log.h"
#include "core/log_writer.h"

namespace {

// The system-log leg costs whatever the sink costs; measure the facade, not stderr.
class NullSink final : public vt::SystemLogSink {
public:
    bool isEnabled(EntryType) const override { return true; }
    void emit(EntryType, const std::string&, const std::string&, const std::string& text) override {
        benchmark::DoNotOptimize(text.data());
    }
};

void setUp() {
    static bool done = false;
    if (done) return;
    done = true;
    const auto dir = std::filesystem::temp_directory_path() / "vt-bench-logs";
    std::filesystem::remove_all(dir);
    vt::Log::setSystemSink(std::make_shared<NullSink>());
    vt::Log::bootstrap(std::make_shared<vt::JsonLinesFileLogWriter>(
        dir, "mac-app", vt::AppLogLevel::information,
        std::make_shared<vt::SerialQueue>("vantorelle.logging.file-writer"),
        [] { return std::chrono::system_clock::now(); }));
}

void BM_LogInformation(benchmark::State& state) {
    if (state.thread_index() == 0) setUp();
    const auto& channel = vt::LogChannel::transport();
    for (auto _ : state) {
        channel.log(vt::AppLogLevel::information,
                    "SocketTransport: Accepted connection; id=42; category={ ConnectionCategory: Data }");
    }
    if (state.thread_index() == 0) {
        // Let the writer catch up between runs so queue growth does not skew the next one.
        vt::Log::currentWriter()->queue().runSync([] {});
    }
}
BENCHMARK(BM_LogInformation)->Threads(1)->Threads(8)->UseRealTime();

void BM_LogDebugSystemLogOnly(benchmark::State& state) {
    if (state.thread_index() == 0) setUp();
    for (auto _ : state) vt::LogChannel::transport().log(vt::AppLogLevel::debug, "ConnectionManager: Sending x");
}
BENCHMARK(BM_LogDebugSystemLogOnly)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
