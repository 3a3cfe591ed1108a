// Renders the side panel of the setup guide with each of its scenes at a few
// key times of their scripts, in light and dark, for docs/screenshots:
// guide-scene-<name>-<time>-<light|dark>.png.
//
//   vt_screenshots_guide_scenes <output folder>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "guide/panel/guide_side_background.h"
#include "support/manual_guide_clock.h"

namespace {

using namespace vt;
using namespace std::chrono_literals;

// Pixels per point of the shots: a typical high-density screen.
constexpr qreal kPixelRatio = 2;
constexpr double kPanelHeight = 600;

struct Shot {
    std::string name;  // file name part
    Seconds time;      // on the scene's clock
};

struct SceneShots {
    std::string scene;
    // Sets the panel's inputs at the start (and may change them on the way).
    std::function<void(GuideSideBackground&, test::ManualGuideClock&, GuideColorScheme)> start;
    std::vector<Shot> shots;
    // A change made just before a shot (the backdrop's switch of application).
    std::function<void(GuideSideBackground&, GuideColorScheme, Seconds)> before;
};

bool save(GuideSideBackground& panel, const std::string& path) {
    QImage image(QSize(GuideSideBackground::kWidth, kPanelHeight) * kPixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(kPixelRatio);
    image.fill(Qt::black);
    QPainter painter(&image);
    panel.paint(painter, QRectF(0, 0, GuideSideBackground::kWidth, kPanelHeight));
    painter.end();
    if (!image.save(QString::fromStdString(path))) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    const std::string out = argv[1];
    auto inputs = [](std::optional<GuideIllustration> illustration, std::optional<PresenterAppType> presenter,
                     bool reduceMotion, GuideColorScheme scheme) {
        return GuideSidePanelInputs{std::move(illustration), presenter, reduceMotion, scheme};
    };
    const std::vector<SceneShots> scenes = {
        {"system-permissions",
         [&](GuideSideBackground& panel, test::ManualGuideClock&, GuideColorScheme scheme) {
             panel.setInputs(inputs(GuideIllustration::systemPermissions(), {}, false, scheme));
         },
         // Input-control pane mid-drag, Bluetooth pane finished, the restart alert with its ring.
         {{"1.2s", 1.2}, {"8.0s", 8.0}, {"11.1s", 11.1}},
         {}},
        {"system-permissions-reduced",
         [&](GuideSideBackground& panel, test::ManualGuideClock&, GuideColorScheme scheme) {
             panel.setInputs(inputs(GuideIllustration::systemPermissions(), {}, true, scheme));
         },
         {{"still", 6.0}},
         {}},
        {"presenter-backdrop",
         [&](GuideSideBackground& panel, test::ManualGuideClock&, GuideColorScheme scheme) {
             panel.setInputs(inputs(std::nullopt, PresenterAppType::powerPoint, false, scheme));
         },
         // PowerPoint, halfway to Keynote on the spring, Keynote.
         {{"0s", 0.0}, {"1.08s", 1.08}, {"2s", 2.0}},
         [&](GuideSideBackground& panel, GuideColorScheme scheme, Seconds time) {
             if (time > 1.0) panel.setInputs(inputs(std::nullopt, PresenterAppType::keynote, false, scheme));
         }},
        {"automation-consent",
         [&](GuideSideBackground& panel, test::ManualGuideClock&, GuideColorScheme scheme) {
             panel.setInputs(
                 inputs(GuideIllustration::automationConsent("Keynote", GuideSetupStatus::idle), {}, false, scheme));
         },
         // The demonstration: the dialog with Allow's first ring, Allow pressed, the badge.
         {{"1.8s", 1.8}, {"3.7s", 3.7}, {"5.0s", 5.0}},
         {}},
        {"file-access",
         [&](GuideSideBackground& panel, test::ManualGuideClock&, GuideColorScheme scheme) {
             panel.setInputs(
                 inputs(GuideIllustration::powerPointFileAccess(GuideSetupStatus::idle), {}, false, scheme));
         },
         // The dialog with Select's ring, the picker sliding in, the picker with its ring, the badge.
         {{"1.3s", 1.3}, {"3.95s", 3.95}, {"5.1s", 5.1}, {"8.0s", 8.0}},
         {}},
        {"menu-bar-ready",
         [&](GuideSideBackground& panel, test::ManualGuideClock&, GuideColorScheme scheme) {
             panel.setInputs(inputs(GuideIllustration::menuBarReady(), {}, false, scheme));
         },
         {{"0.6s", 0.6}, {"2.0s", 2.0}},
         {}},
        {"menu-bar-ready-reduced",
         [&](GuideSideBackground& panel, test::ManualGuideClock&, GuideColorScheme scheme) {
             panel.setInputs(inputs(GuideIllustration::menuBarReady(), {}, true, scheme));
         },
         {{"still", 1.0}},
         {}},
    };
    int failures = 0;
    for (auto scheme : {GuideColorScheme::Light, GuideColorScheme::Dark}) {
        const char* theme = scheme == GuideColorScheme::Dark ? "dark" : "light";
        for (const auto& scene : scenes) {
            test::ManualGuideClock clock;
            GuideSideBackground panel(clock, [] {});
            scene.start(panel, clock, scheme);
            bool switched = false;
            for (const auto& shot : scene.shots) {
                // The backdrop switches application one second in.
                if (scene.before && !switched && shot.time > 1.0) {
                    clock.advanceTo(fromSeconds(1.0));
                    scene.before(panel, scheme, shot.time);
                    switched = true;
                }
                clock.advanceTo(fromSeconds(shot.time));
                const std::string path = out + "/guide-scene-" + scene.scene + "-" + shot.name + "-" + theme + ".png";
                if (!save(panel, path)) ++failures;
            }
        }
    }
    return failures == 0 ? 0 : 1;
}
