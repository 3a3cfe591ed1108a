// The application's idle cost: started on a private X server with Google Slides
// chosen and onboarding complete, no window open, then left alone twice: first
// with no phone, then with one paired phone connected on both sockets. For each
// stretch it prints the wake-ups per second (context switches of all its
// threads), its threads, the CPU time it used as a share of one core and its
// resident memory.
//
// Usage: bench_app_idle [seconds]   (60 by default, for each stretch)
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

#include "app_process_store.h"
#include "support/app_process.h"
#include "support/phone_client.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"

namespace {

// Goals for the idle application. A minimal asio and Qt tray program that
// listens the same way holds 27 MB, runs 3 threads and never wakes.
constexpr double kCpuGoalPercent = 0.5;
constexpr double kRssGoalMiB = 35;
constexpr int kThreadGoal = 4;
constexpr double kWakeGoalNoPhone = 0;

// User plus system time of the process so far, in clock ticks.
long long cpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command name, which may hold spaces and ends with ')'.
    std::istringstream fields(content.substr(content.rfind(')') + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stoll(field);
        if (i == 15) {
            stime = std::stoll(field);
            break;
        }
    }
    return utime + stime;
}

// A line of /proc/<pid>/status in kB ("VmHWM", "VmRSS").
long long statusKiB(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + ":", 0) == 0) return std::stoll(line.substr(key.size() + 1));
    }
    return -1;
}

// Voluntary and involuntary context switches of every thread of the process:
// each is one time the thread went to sleep or was woken.
long long contextSwitches(pid_t pid) {
    long long total = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "status");
        std::string line;
        while (std::getline(in, line))
            if (line.find("ctxt_switches:") != std::string::npos) total += std::stoll(line.substr(line.find(':') + 1));
    }
    return total;
}

int threadCount(pid_t pid) {
    int count = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
         it != std::filesystem::directory_iterator(); ++it)
        ++count;
    return count;
}

// Leaves the application alone for `seconds` and prints what it cost.
void measureIdle(const char* title, pid_t pid, int seconds, double wakeGoal) {
    const auto ticksBefore = cpuTicks(pid);
    const auto switchesBefore = contextSwitches(pid);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const auto switches = contextSwitches(pid) - switchesBefore;
    const auto ticks = cpuTicks(pid) - ticksBefore;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpuPercent = 100.0 * static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK)) / elapsed;
    const double wakes = static_cast<double>(switches) / elapsed;
    const int threads = threadCount(pid);
    const double rssMiB = static_cast<double>(statusKiB(pid, "VmRSS")) / 1024.0;
    std::printf("%s, %.0f s\n", title, elapsed);
    if (wakeGoal >= 0)
        std::printf("  wake-ups: %.2f per second (goal %s %.0f)\n", wakes, wakeGoal == 0 ? "=" : "<=", wakeGoal);
    else
        std::printf("  wake-ups: %.2f per second\n", wakes);
    // The thread and memory goals are the idle application's, without a phone.
    const bool withGoals = wakeGoal >= 0;
    if (withGoals)
        std::printf("  threads: %d (goal <= %d)\n", threads, kThreadGoal);
    else
        std::printf("  threads: %d\n", threads);
    std::printf("  CPU: %.3f %% of one core, %lld clock ticks of %.0f ms (goal < %.1f %%)\n", cpuPercent, ticks,
                1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK)), kCpuGoalPercent);
    if (withGoals)
        std::printf("  RSS: %.1f MiB (goal < %.0f MiB)\n", rssMiB, kRssGoalMiB);
    else
        std::printf("  RSS: %.1f MiB\n", rssMiB);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vt::test;
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    XvfbServer xvfb(1280, 800);
    if (!xvfb.isRunning()) {
        std::cerr << "bench_app_idle: no Xvfb: " << xvfb.error() << "\n";
        return 1;
    }
    TempDir home;
    const auto environment = applicationEnvironment(xvfb.displayName(), home.path());
    std::optional<ChildProcess> trayHost;
    if (isProgramInPath("trayer")) {
        trayHost.emplace(std::vector<std::string>{"trayer", "--edge", "top", "--align", "right", "--widthtype",
                                                  "request", "--height", "24"},
                         environment);
        std::this_thread::sleep_for(std::chrono::seconds(1));  // a setup pause, not a measurement
    }
    std::filesystem::create_directories(home / "config" / "vantorelle-desktop");
    std::ofstream(home / "config" / "vantorelle-desktop" / "settings.json")
        << R"({"SelectedProfile": 2, "OnboardingCompletedV2": true})";
    const auto phoneId = vt::Uuid::random();
    pairDeviceInStore(applicationDataFolder(home.path()), phoneId);

    ChildProcess app({VT_APP_EXECUTABLE}, environment);
    const auto data = applicationDataFolder(home.path());
    const auto dataReady = waitForLogMessage(data, kDataListenerReadyPrefix);
    const auto slideReady = waitForLogMessage(data, kSlideListenerReadyPrefix);
    if (!dataReady || !slideReady) {
        std::cerr << "bench_app_idle: the application's listeners did not come up\n";
        return 1;
    }
    // Settle after start-up, then measure the idle stretches alone.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    measureIdle(trayHost ? "no phone, tray icon only" : "no phone, fallback window", app.pid(), seconds,
                kWakeGoalNoPhone);

    PhoneClient phone(*portOfReadyLine(*dataReady));
    const auto token = phone.requestConnect(phoneId);
    if (!token) {
        std::cerr << "bench_app_idle: the phone was not let in\n";
        return 1;
    }
    PhoneClient slides(*portOfReadyLine(*slideReady));
    if (slides.bindSlideSocket(*token) != std::uint8_t{1}) {
        std::cerr << "bench_app_idle: the slide socket was not bound\n";
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    measureIdle("one phone on both sockets (Google Slides polled)", app.pid(), seconds, -1);
    const double peakMiB = static_cast<double>(statusKiB(app.pid(), "VmHWM")) / 1024.0;

    ::kill(app.pid(), SIGTERM);
    const auto status = app.waitForExit();

    std::printf("peak RSS over both: %.1f MiB\n", peakMiB);
    std::printf("  SIGTERM: %s\n",
                status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0 ? "clean exit" : "did not end cleanly");
    return 0;
}
