// Renders the automation consent and file access scenes of the guide's side
// panel at key times of their scripts, in light and dark, for docs/screenshots:
// guide-scene-<name>-<time>-<light|dark>.png.
//
//   vt_screenshots_guide_status_scenes <output folder>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "guide/panel/scenes/automation_consent_scene.h"
#include "guide/panel/scenes/file_access_scene.h"
#include "support/manual_guide_clock.h"

namespace {

using namespace vt;

// Pixels per point of the shots: a typical high-density screen.
constexpr qreal kPixelRatio = 2;
constexpr QSizeF kPanel{360, 600};

struct Shot {
    std::string name;  // file name part
    Seconds time;      // on the scene's clock
};

struct SceneShots {
    std::string scene;
    GuideSetupStatus status;
    std::vector<Shot> shots;
};

template <class Scene>
bool save(const Scene& scene, GuideColorScheme scheme, const std::string& path) {
    QImage image((kPanel * kPixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(kPixelRatio);
    const GuideTheme theme{scheme, false};
    image.fill(theme.colors().windowBackground);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    scene.paint(painter, QRectF(QPointF(0, 0), kPanel), theme);
    painter.end();
    if (!image.save(QString::fromStdString(path))) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

template <class Make>
int render(const std::string& out, const SceneShots& scene, Make make) {
    int failures = 0;
    for (auto scheme : {GuideColorScheme::Light, GuideColorScheme::Dark}) {
        const char* theme = scheme == GuideColorScheme::Dark ? "dark" : "light";
        test::ManualGuideClock clock;
        auto shown = make(clock, scene.status);
        shown->appear(false);
        for (const auto& shot : scene.shots) {
            clock.advanceTo(fromSeconds(shot.time));
            const std::string path = out + "/guide-scene-" + scene.scene + "-" + shot.name + "-" + theme + ".png";
            if (!save(*shown, scheme, path)) ++failures;
        }
    }
    return failures;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    const std::string out = argv[1];
    int failures = 0;

    auto consent = [](test::ManualGuideClock& clock, GuideSetupStatus status) {
        return std::make_unique<GuideAutomationConsentIllustration>(clock, [] {}, "Keynote", status);
    };
    // The demonstration: the dialog with Allow's first ring, Allow pressed, the badge.
    failures += render(out, {"automation-consent", GuideSetupStatus::idle, {{"1.8s", 1.8}, {"3.7s", 3.7}, {"5.0s", 5.0}}},
                       consent);

    auto fileAccess = [](test::ManualGuideClock& clock, GuideSetupStatus status) {
        return std::make_unique<GuideFileAccessIllustration>(clock, [] {}, status);
    };
    // The dialog with Select's ring, the picker sliding in, the picker with its ring, the badge.
    failures += render(out,
                       {"file-access",
                        GuideSetupStatus::idle,
                        {{"1.3s", 1.3}, {"3.95s", 3.95}, {"5.1s", 5.1}, {"8.0s", 8.0}}},
                       fileAccess);
    return failures == 0 ? 0 : 1;
}
