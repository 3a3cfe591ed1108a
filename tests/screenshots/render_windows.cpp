// Renders the paired-devices window, the About window and the licences sheet
// into PNGs, in a light or a dark palette, for docs/screenshots.
//
//   vt_screenshots <output folder> light|dark
#include <QApplication>
#include <QDir>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <asio/io_context.hpp>
#include <cstdio>
#include <filesystem>

#include "app/view_models/alert_presenter.h"
#include "app/views/about_window.h"
#include "app/views/paired_devices_window.h"
#include "screenshots/screenshot_palettes.h"
#include "support/temp_dir.h"

namespace {

using namespace vt;

// Stands in for the alerts the paired-devices view model asks for. Both requests are dropped and
// their callbacks are never called, so nothing waits for an answer and no dialog covers a shot.
class NoAlerts final : public AlertPresenter {
public:
    void showConfirmation(const std::string&, const std::string&, const std::string&, const std::optional<std::string>&,
                          std::function<void()>) override {}
    void showTextInput(const std::string&, const std::string&, const std::string&, const std::string&,
                       const std::optional<std::string>&, std::function<void(std::optional<std::string>)>) override {}
};

// Handles pending events before grabbing, so layout and state changes made just before the call
// reach the picture. Returns false when the PNG can't be written, and the caller goes on with the
// next shot.
bool save(QWidget& widget, const QString& path) {
    QApplication::processEvents();
    const bool ok = widget.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

Uuid phone(std::uint8_t n) {
    // Only the last byte varies, so phone(1), phone(2) and phone(3) are distinct ids that stay the
    // same from run to run.
    Uuid::Storage bytes{0x5C, 0x21, 0xE1, 0xF8, 0xC3, 0x6C, 0x49, 0x5A, 0x93, 0xFC, 0x0C, 0x24, 0x7A, 0x3E, 0x6E, n};
    return Uuid(bytes);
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
    // Any word other than "dark" selects the light palette, while the file names carry the word as
    // given.
    QApplication::setPalette(theme == "dark" ? test::darkPalette() : test::lightPalette());
    QDir().mkpath(argv[1]);
    const QString out = QString(argv[1]) + "/";
    bool ok = true;

    // Declared before the stores and so destroyed after them. Each store gets its own path below
    // it, which keeps the three devices out of the empty list.
    vt::test::TempDir tmp;
    asio::io_context context;
    IoContextMainActor main(context);
    auto alerts = std::make_shared<NoAlerts>();
    {
        PairedDeviceStore store(tmp / "empty");
        PairedDevicesView view(PairedDevicesViewModel::create(store, main, alerts));
        view.resize(kPairedDevicesWidth, kPairedDevicesIdealHeight);
        view.show();
        ok &= save(view, out + "paired-devices-empty-" + theme + ".png");
    }
    {
        PairedDeviceStore store(tmp / "three");
        store.insertDevice(phone(1), "Ada's iPhone");
        store.insertDevice(phone(2), "Grace's Pixel 8");
        store.insertDevice(phone(3), "Linus's Galaxy S24 Ultra with a name far too long for one line");
        PairedDevicesView view(PairedDevicesViewModel::create(store, main, alerts));
        view.resize(kPairedDevicesWidth, kPairedDevicesIdealHeight);
        view.show();
        // The rows need their final positions before they are sorted by y.
        QApplication::processEvents();
        auto rows = view.findChildren<QWidget*>("device-row");
        // findChildren follows the object tree, not the screen, so sorting by y makes rows[1] the
        // second row from the top.
        std::sort(rows.begin(), rows.end(), [](auto* a, auto* b) { return a->y() < b->y(); });
        // The cast relies on every widget named "device-row" being a DeviceRow.
        if (rows.size() > 1) static_cast<DeviceRow*>(rows[1])->setHovering(true);
        ok &= save(view, out + "paired-devices-three-" + theme + ".png");
    }
    {
        AboutView about(nullptr);
        about.show();
        ok &= save(about, out + "about-" + theme + ".png");
        about.model().setShowingLicenses(true);
        QApplication::processEvents();
        // The sheet exists only once the model's change has been handled, and a missing sheet
        // counts as a failed shot.
        if (auto* sheet = about.licensesSheet()) {
            ok &= save(*sheet, out + "licenses-" + theme + ".png");
            sheet->reject();
        } else {
            ok = false;
        }
        QApplication::processEvents();
    }
    {
        // This loader finds no text for any licence, which puts the sheet in its failure state.
        AboutView about(nullptr, [](const std::string&) -> std::optional<std::string> { return std::nullopt; });
        about.show();
        about.model().setShowingLicenses(true);
        QApplication::processEvents();
        if (auto* sheet = about.licensesSheet()) ok &= save(*sheet, out + "licenses-failed-" + theme + ".png");
    }
    return ok ? 0 : 1;
}
