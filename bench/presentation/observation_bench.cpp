// The presentation manager's observation loop against the simulated presenter.
//
// 1. Latency: from a slide change in the presenter (every script taking 20 ms,
//    as a presenter application's script round trip roughly does) to the
//    delegate's slide-information report, while a slideshow plays; p50 and p99.
// 2. Idle cost: the CPU time the loop takes over 60 s of polling a presentation
//    that is open but not playing, as a percentage of one core. By default the
//    60 s are simulated (the loop's sleeps pass at once and the CPU time is set
//    against 60 s); with --real-time they are really waited for.
//
// Usage: bench_presentation_observation [--samples N] [--real-time]
#include <time.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "core/async/runtime.h"
#include "core/log.h"
#include "core/user_defaults.h"
#include "presentation/clients/presentation_clients.h"
#include "presentation/guide_state.h"
#include "presentation/presentation_manager.h"
#include "support/simulated_presenter.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vt::test::SimulatedPresenter;

constexpr auto kScriptLatency = 20ms;
// Serves both as the time to wait, real or simulated, and as the divisor of the idle percentages,
// so the two cannot drift apart.
constexpr auto kIdleSpan = 60s;

// Reports every entry type as disabled and drops whatever still arrives, so system-log output adds
// nothing to the measured times.
class NullSink final : public vt::SystemLogSink {
public:
    bool isEnabled(EntryType) const override { return false; }
    void emit(EntryType, const std::string&, const std::string&, const std::string&) override {}
};

// Gives fixed answers, so the manager's behaviour here does not depend on the permissions of the
// machine running the benchmark.
class Granted final : public vt::PermissionProvider {
public:
    bool isAccessibilityTrusted() override { return true; }
    vt::BluetoothAuthorization bluetoothAuthorization() override { return vt::BluetoothAuthorization::allowedAlways; }
};

// The clock id decides what is counted: idleCost passes the process clock, which covers all
// threads, and TimedEngine the clock of the calling thread alone.
double cpuSeconds(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The simulated presenter, with the CPU time spent inside it counted apart, so
// the idle figure can be given with and without the stand-in's own cost.
class TimedEngine final : public vt::ScriptEngine {
public:
    explicit TimedEngine(std::shared_ptr<SimulatedPresenter> sim) : sim_(std::move(sim)) {}
    // Both readings are taken on the thread that runs the script, because a thread CPU clock says
    // nothing about work done elsewhere. Time spent sleeping in a script hook uses no CPU and is
    // not counted.
    vt::ScriptExecution execute(const std::string& source) override {
        const double start = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        auto result = sim_->execute(source);
        const double used = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start;
        // Locked only for the addition, so the lock neither serialises the scripts nor adds
        // waiting to the measured interval.
        std::lock_guard lock(mutex_);
        cpu_ += used;
        return result;
    }
    double cpu() const {
        std::lock_guard lock(mutex_);
        return cpu_;
    }

private:
    std::shared_ptr<SimulatedPresenter> sim_;
    mutable std::mutex mutex_;
    double cpu_ = 0;
};

// Sleeps pass at once; the time asked for adds up.
class SimulatedClock final : public vt::AsyncClock {
public:
    // Simulated time starts at the clock's epoch and moves only when somebody sleeps; after sleeps
    // of 1 s and 500 ms it reads epoch + 1.5 s.
    std::chrono::system_clock::time_point now() const override {
        return std::chrono::system_clock::time_point{} + slept();
    }
    asio::awaitable<bool> sleep(std::chrono::nanoseconds duration) override {
        {
            std::lock_guard lock(mutex_);
            slept_ += duration;
        }
        cv_.notify_all();
        // Going through the executor once lets other queued work run. Without this suspension a
        // polling loop whose sleeps cost nothing could hold its thread and keep a stop request
        // from being handled.
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        // True means the sleep ran to its end, false that the coroutine was cancelled.
        co_return !(co_await vt::isCancelled());
    }
    std::chrono::nanoseconds slept() const {
        std::lock_guard lock(mutex_);
        return slept_;
    }
    // Blocks the calling thread, so it belongs on the benchmark's main thread, not on a runtime
    // thread that the sleeping loop may need.
    void waitUntilSlept(std::chrono::nanoseconds total) {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return slept_ >= total; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::chrono::nanoseconds slept_{0};
};

// Waits for slide reports and stamps them.
class Delegate final : public vt::PresentationManagerDelegate {
public:
    asio::awaitable<void> presentationStateDidChange(vt::PresentationState, bool) override { co_return; }
    asio::awaitable<void> replaySnapshot(vt::PresentationSnapshot) override { co_return; }
    void presenterFetchStateDidChange(vt::PresenterFetchState) override {}
    void presentationNameDidChange(std::string) override {}
    void slideImagesDidExport(std::filesystem::path) override {}
    void slideInfoDidChange(std::uint16_t current, std::uint16_t, std::string) override {
        std::lock_guard lock(mutex_);
        lastSlide_ = current;
        // Stamped on the reporting thread under the lock, so the time the waiting thread takes to
        // wake up is not part of the latency.
        at_ = Clock::now();
        cv_.notify_all();
    }
    // Returns at once if the wanted slide is already the last one reported, so successive waits
    // must ask for different slides to see a new report.
    Clock::time_point waitForSlide(int slide) {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return lastSlide_ == slide; });
        return at_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int lastSlide_ = 0;
    Clock::time_point at_;
};

// One manager wired to the simulated presenter, with a folder of its own. Member order matters:
// engine is built from sim, and members are destroyed in reverse, so the manager reference goes
// before the runtime that executes its work and before the defaults it holds by raw pointer.
struct Setup {
    std::filesystem::path folder;
    std::shared_ptr<SimulatedPresenter> sim = std::make_shared<SimulatedPresenter>();
    std::shared_ptr<TimedEngine> engine = std::make_shared<TimedEngine>(sim);
    std::unique_ptr<vt::UserDefaults> defaults;
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
    vt::Runtime runtime{2};
    std::shared_ptr<vt::PresentationManager> manager;

    Setup(std::shared_ptr<vt::AsyncClock> clock, const char* name) {
        folder = std::filesystem::temp_directory_path() / name;
        // Clears what an interrupted earlier run may have left, so settings and cached images do
        // not carry over.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder / "tmp");
        defaults = std::make_unique<vt::UserDefaults>(folder / "settings.json");
        defaults->setBool("OnboardingCompletedV2", true);
        vt::PresentationManager::Dependencies deps;
        deps.executor = runtime.executor();
        deps.clients = std::make_shared<vt::PresentationClients>(engine, sim);
        deps.permissions = std::make_shared<Granted>();
        deps.defaults = defaults.get();
        deps.slideImageCache = vt::SlideImageCache(12, 1 << 28, folder / "cache");
        deps.temporaryDirectory = folder / "tmp";
        deps.clock = std::move(clock);
        manager = vt::PresentationManager::create(std::move(deps));
        // Waits until the delegate is set, so no report can be missed once observation starts.
        run(manager->setDelegate(delegate));
    }
    ~Setup() {
        // Stops the loop while the runtime still has threads to finish it. After idleCost this is
        // a second stop, since that function has already stopped the loop to close its
        // measurement.
        run(manager->stopObserving());
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    template <class T>
    T run(asio::awaitable<T> a) {
        // Blocks until the coroutine is done and rethrows its exception, if any. Call it from
        // outside the runtime: on one of its two threads it would block a thread the coroutine may
        // need.
        return asio::co_spawn(runtime.executor(), std::move(a), asio::use_future).get();
    }
};

// Nearest rank without interpolation. For 200 values and p = 0.99, 0.99 * 199 + 0.5 = 197.51 gives
// index 197, the 198th smallest. The values must not be empty; main ensures at least two samples.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

void latency(int samples) {
    constexpr int kSlides = 400;
    Setup s(vt::AsyncClock::system(), "vt-bench-observation-latency");
    s.sim->installPowerPoint().open(SimulatedPresenter::App::powerPoint, SimulatedPresenter::deck("Bench", kSlides));
    s.sim->play(SimulatedPresenter::App::powerPoint, 1);
    s.sim->setScriptHook(
        [](SimulatedPresenter::App, SimulatedPresenter::ScriptKind) { std::this_thread::sleep_for(kScriptLatency); });
    s.run(s.manager->startObserving());
    // The report for the starting slide has to be out of the way before the first sample is timed.
    s.delegate->waitForSlide(1);

    // A fixed seed gives the same sequence of offsets in every run, which keeps runs comparable.
    std::mt19937 random(42);
    std::uniform_int_distribution<int> offset(0, 400);  // land anywhere in a poll cycle
    std::vector<double> ms;
    for (int i = 0; i < samples; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(offset(random)));
        // Cycles through slides 2 to 400 and then back to 2 (i = 398 gives 400, i = 399 gives 2).
        // Neighbouring samples always differ, and the first differs from slide 1, so waitForSlide
        // cannot return on an old report.
        const int slide = 2 + i % (kSlides - 1);
        const auto changed = Clock::now();
        s.sim->goToSlide(SimulatedPresenter::App::powerPoint, slide);
        const auto reported = s.delegate->waitForSlide(slide);
        ms.push_back(std::chrono::duration<double, std::milli>(reported - changed).count());
    }
    std::printf(
        "slide change -> delegate report while playing (script latency %lld ms, %d samples): p50 %.1f ms, p99 %.1f "
        "ms\n",
        static_cast<long long>(kScriptLatency.count()), samples, percentile(ms, 0.50), percentile(ms, 0.99));
}

void idleCost(bool realTime) {
    // Kept under its concrete type because waitUntilSlept is not part of the general clock
    // interface; with real time it is created but not used.
    auto simulated = std::make_shared<SimulatedClock>();
    std::shared_ptr<vt::AsyncClock> clock = realTime ? vt::AsyncClock::system() : simulated;
    Setup s(clock, "vt-bench-observation-idle");
    s.sim->installPowerPoint().open(SimulatedPresenter::App::powerPoint, SimulatedPresenter::deck("Bench", 40));
    // Past the first poll, which reports the new state; then measure only steady polling.
    s.run(s.manager->pollPresenterState());

    // Read after the first poll, so that poll's script time is left out of the difference.
    const double simBefore = s.engine->cpu();
    const double before = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto wallStart = Clock::now();
    s.run(s.manager->startObserving());
    if (realTime) {
        std::this_thread::sleep_for(kIdleSpan);
    } else {
        simulated->waitUntilSlept(kIdleSpan);
    }
    // Stopping before the final readings closes both CPU counts on a finished loop; the cost of
    // starting and stopping is included.
    s.run(s.manager->stopObserving());
    const double used = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - before;
    const double simUsed = s.engine->cpu() - simBefore;
    // The percentages use the nominal 60 s, not the wall time, which is far shorter in simulated
    // mode. For example, 30 ms of CPU gives 100 * 0.030 / 60 = 0.05 %.
    const double span = std::chrono::duration<double>(kIdleSpan).count();
    const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
    std::printf(
        "idle observation over %.0f s (%s, %.1f s wall): CPU %.3f ms = %.4f %% of one core; "
        "without the simulated presenter's own %.3f ms: %.4f %%\n",
        span, realTime ? "real time" : "simulated time", wall, used * 1e3, 100.0 * used / span, simUsed * 1e3,
        100.0 * (used - simUsed) / span);
}

}  // namespace

int main(int argc, char** argv) {
    int samples = 200;
    bool realTime = false;
    for (int i = 1; i < argc; ++i) {
        // The value is consumed together with its option. Text that is not a number becomes 0 and
        // is raised to 2, which keeps percentile from getting an empty list.
        if (std::strcmp(argv[i], "--samples") == 0 && i + 1 < argc) samples = std::max(2, std::atoi(argv[++i]));
        if (std::strcmp(argv[i], "--real-time") == 0) realTime = true;
    }
    // Set before any manager exists, so its log calls meet the silent sink from the start.
    vt::Log::setSystemSink(std::make_shared<NullSink>());
    latency(samples);
    idleCost(realTime);
    return 0;
}
