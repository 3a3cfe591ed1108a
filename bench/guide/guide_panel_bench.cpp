// The guide's side panel as the window shows it, on a private Xvfb (the xcb
// platform, real X11 drawing), on the application's own clock:
//   - the CPU time of the process as a share of one core while each scene
//     runs for 30 s (goal: under 5 % for the busiest);
//   - the frames drawn while the window is hidden (goal: 0).
//
//   bench_guide_panel [seconds per scene] [only this scene's number, from 1]
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>

#include "guide/panel/guide_side_panel.h"
#include "guide/toolkit/qt_guide_clock.h"
#include "support/xvfb_server.h"

namespace {

using namespace vt;

// The guide window's size: the panel is its left 360 points.
constexpr int kWindowWidth = 880, kWindowHeight = 600;
constexpr int kDefaultSeconds = 30;
// How long the hidden window is watched.
constexpr int kHiddenMilliseconds = 5000;

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}
double wallSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Counts the panel's paint events.
class PaintCounter final : public QObject {
public:
    long paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return QObject::eventFilter(watched, event);
    }
};

void runFor(int milliseconds) {
    QTimer::singleShot(milliseconds, qApp, [] { QApplication::exit(0); });
    QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultSeconds;
    if (!test::XvfbServer::isInstalled()) {
        std::fprintf(stderr, "Xvfb is not installed\n");
        return 1;
    }
    test::XvfbServer xvfb(1280, 800);
    if (!xvfb.isRunning()) {
        std::fprintf(stderr, "Xvfb did not start: %s\n", xvfb.error().c_str());
        return 1;
    }
    setenv("DISPLAY", xvfb.displayName().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication app(argc, argv);
    // As the application sets it up (main.cpp): raster fills stay on one pool thread.
    QThreadPool::globalInstance()->setMaxThreadCount(1);

    QtGuideClock clock;
    QWidget window;
    window.resize(kWindowWidth, kWindowHeight);
    auto* layout = new QHBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* panel = new GuideSidePanel(clock, &window);
    layout->addWidget(panel);
    layout->addStretch();
    PaintCounter counter;
    panel->installEventFilter(&counter);
    window.show();

    struct Scene {
        const char* name;
        GuideSidePanelInputs inputs;
    };
    const Scene scenes[] = {
        {"ready rings (always moving)", {GuideIllustration::menuBarReady(), {}, false, GuideColorScheme::Dark}},
        {"system permissions cycle", {GuideIllustration::systemPermissions(), {}, false, GuideColorScheme::Dark}},
        {"automation consent",
         {GuideIllustration::automationConsent("Keynote", GuideSetupStatus::idle), {}, false, GuideColorScheme::Dark}},
        {"file access",
         {GuideIllustration::powerPointFileAccess(GuideSetupStatus::idle), {}, false, GuideColorScheme::Dark}},
    };
    const int only = argc > 2 ? std::atoi(argv[2]) : 0;
    double busiest = 0;
    for (int i = 0; i < static_cast<int>(std::size(scenes)); ++i) {
        if (only > 0 && only != i + 1) continue;
        const Scene& scene = scenes[i];
        panel->setInputs(scene.inputs);
        runFor(500);  // settle: first paint, glow masks
        const long paintsBefore = counter.paints;
        const double cpu0 = processCpuSeconds(), wall0 = wallSeconds();
        runFor(seconds * 1000);
        const double cpu = processCpuSeconds() - cpu0, wall = wallSeconds() - wall0;
        const double share = 100.0 * cpu / wall;
        busiest = std::max(busiest, share);
        std::printf("guide panel, %s: CPU %.2f %% of one core over %.0f s, %.1f frames/s\n", scene.name, share, wall,
                    (counter.paints - paintsBefore) / wall);
    }

    // Hidden with the busiest scene on: no frame may be drawn.
    panel->setInputs(scenes[0].inputs);
    runFor(300);
    window.hide();
    const long hiddenBefore = counter.paints;
    const double hiddenCpu0 = processCpuSeconds();
    runFor(kHiddenMilliseconds);
    const long hiddenFrames = counter.paints - hiddenBefore;
    std::printf("guide panel hidden: %ld frames drawn in %d s (CPU %.3f s)\n", hiddenFrames, kHiddenMilliseconds / 1000,
                processCpuSeconds() - hiddenCpu0);
    std::printf("busiest scene: %.2f %% of one core (goal < 5 %%); hidden frames: %ld (goal 0)\n", busiest,
                hiddenFrames);
    return 0;
}
