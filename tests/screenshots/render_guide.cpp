// Renders the setup guide's pages in their states into PNGs, 880 × 600, in a
// light or a dark palette, for docs/screenshots.
//
//   vt_screenshots_guide <output folder> light|dark
#include <QApplication>
#include <QDir>
#include <QStyleFactory>
#include <cstdio>
#include <functional>

#include "guide/views/guide_view.h"
#include "screenshots/screenshot_palettes.h"
#include "support/guide_model_harness.h"

namespace {

using namespace vt;
using Outcome = test::ScriptedSetupService::Outcome;

// The table in main() fills this by position, so the order of the fields matters and a new one
// belongs at the end with a default.
struct GuideState {
    const char* name;
    bool accessibility = true;
    bool bluetooth = true;
    std::function<void(test::GuideModelHarness&)> apply;
    // How long the page has shown when it is taken (the completion page's menu opens at 1.3 s).
    Seconds shownFor = 1.0;
    bool trayAvailable = true;
};

bool render(const GuideState& state, const QString& out) {
    test::GuideModelHarness harness;
    // Set before make(), so that the model starts out with these grants.
    harness.grant(state.accessibility, state.bluetooth);
    harness.make();
    GuideView::Options options;
    // The view takes its time from the harness, so it moves on only through advanceBy() and each
    // picture shows the same moment on every run.
    options.clock = harness.clock.get();
    // The icon at the middle of its bob.
    options.wallSeconds = [] { return 0.0; };
    options.trayAvailable = state.trayAvailable;
    GuideView view(harness.model, options);
    view.show();
    harness.pump();
    // A nullptr in the table makes an empty function, which must not be called.
    if (state.apply) state.apply(harness);
    harness.pump();
    view.flushChanges();
    // Past every page transition, then as long as the page has shown.
    harness.clock->advanceBy(fromSeconds(1.0));
    harness.pump();
    // With the default a page is taken 2 s of guide time after its change, and the completion
    // pages with 2.0 after 3 s.
    harness.clock->advanceBy(fromSeconds(state.shownFor));
    harness.pump();
    const QImage image = view.grab().toImage();
    // The size is checked first, so a grab scaled by the screen's pixel ratio is reported as
    // failed and not saved.
    const bool ok = image.size() == QSize(GuideView::kWidth, GuideView::kHeight) && image.save(out);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(out));
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <output folder> light|dark\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    const QString theme = argv[2];
    // Only the exact word dark selects the dark palette, while the file names carry the word as it
    // was typed.
    QApplication::setPalette(theme == "dark" ? test::darkPalette() : test::lightPalette());
    QDir().mkpath(argv[1]);
    const QString out = QString(argv[1]) + "/";

    // The helpers return functions that run later, inside render(), so they capture their argument
    // by value.
    auto page = [](GuidePage p) { return [p](test::GuideModelHarness& h) { h.model->setCurrentPage(p); }; };
    auto automation = [](Outcome outcome) {
        return [outcome](test::GuideModelHarness& h) {
            // The outcome has to be in place before the setup runs. With hang the run never
            // finishes, which holds the page in its running state.
            h.setup->automation = outcome;
            h.model->setCurrentPage(GuidePage::automation);
            h.model->runAutomationSetup();
        };
    };
    // GNOME on Wayland with the portal of Debian 12 (version 1: it asks at each start).
    auto gnomePortal = [](AccessibilityRequest request) {
        return [request](test::GuideModelHarness& h) {
            h.permissions->setPortalState(
                AccessibilityState{AccessibilityRoute::remoteDesktopPortal, request, false, DesktopKind::gnome});
            // The refresh follows the change so that the model takes up the new portal state.
            h.model->refreshPermissions();
        };
    };
    // Rows without a function show the page the guide opens on for their grants.
    const GuideState states[] = {
        {"guide-permissions-missing", false, false, nullptr},
        {"guide-permissions-one-granted", true, false, nullptr},
        {"guide-permissions-wayland-gnome", false, true, gnomePortal(AccessibilityRequest::notAsked)},
        {"guide-permissions-wayland-refused", false, true, gnomePortal(AccessibilityRequest::refused)},
        {"guide-presenter", true, true, nullptr},
        {"guide-automation-idle", true, true, page(GuidePage::automation)},
        {"guide-automation-running", true, true, automation(Outcome::hang)},
        {"guide-automation-failed", true, true, automation(Outcome::fail)},
        {"guide-slide-images-idle", true, true, page(GuidePage::slideImages)},
        {"guide-slide-images-succeeded", true, true,
         [](test::GuideModelHarness& h) {
             h.model->setCurrentPage(GuidePage::slideImages);
             h.model->runSlideImagePreflight();
         }},
        {"guide-completion", true, true, page(GuidePage::onboarding), 2.0},
        {"guide-completion-no-tray", true, true, page(GuidePage::onboarding), 2.0, false},
    };
    bool ok = true;
    // &= evaluates render() every time, where && would skip the remaining pictures after the first
    // failure.
    for (const auto& state : states) ok &= render(state, out + state.name + "-" + theme + ".png");
    return ok ? 0 : 1;
}
