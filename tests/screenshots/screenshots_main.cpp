// Renders the menu, the pairing popover in each of its states and the
// connect-request dialog, in a light and a dark palette, into PNG files:
//   vt_screenshots <output folder>
// scripts/screenshots builds and runs it.
#include <QApplication>
#include <QMenu>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <filesystem>
#include <iostream>

#include <QPainter>

#include "app/views/connect_request_alert.h"
#include "app/views/menu_bar_icon.h"
#include "app/views/support_notice.h"
#include "app/views/tray_controller.h"
#include "app/views/main_menu.h"
#include "app/views/pairing_popover.h"
#include "app/app_fixture.h"
#include "app/null_desktop_launcher.h"

namespace {

using namespace vt;

QPalette darkPalette() {
    QPalette p;
    const QColor window(40, 40, 43), base(30, 30, 32), text(236, 236, 238), button(58, 58, 62);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::ToolTipBase, button);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Highlight, QColor(10, 110, 230));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Mid, QColor(90, 90, 95));
    p.setColor(QPalette::Dark, QColor(20, 20, 22));
    p.setColor(QPalette::Light, QColor(75, 75, 80));
    p.setColor(QPalette::PlaceholderText, QColor(150, 150, 155));
    // These must follow the calls without a group, which write the disabled colours too. In the
    // other order disabled text would end up at 236, 236, 238 instead of the dimmer 130, 130, 135.
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(130, 130, 135));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(130, 130, 135));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(130, 130, 135));
    return p;
}

QPalette lightPalette() {
    auto p = QStyleFactory::create("Fusion")->standardPalette();
    p.setColor(QPalette::Highlight, QColor(10, 100, 220));
    return p;
}

// Brings the widgets to rest without a running event loop. processEvents alone leaves deleteLater
// objects alive here, so their events are sent explicitly. Handling one event can post others,
// such as a layout request followed by a repaint, hence several rounds, with a fixed limit so that
// a repeating animation can't hold it up forever.
void settle() {
    for (int i = 0; i < 10; ++i) {
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
}

// Settles first, so the grab shows the final layout. A failed write is reported and returned, not
// thrown, which lets the remaining shots go on.
bool save(QWidget* widget, const std::filesystem::path& file) {
    settle();
    const bool ok = widget->grab().save(QString::fromStdString(file.string()));
    std::cout << (ok ? "wrote " : "FAILED ") << file.string() << "\n";
    return ok;
}

const NetworkInterfaceOption kWifi{"wlan0", NetworkInterfaceKind::wifi, "192.168.1.20"};
const NetworkInterfaceOption kEthernet{"eth0", NetworkInterfaceKind::ethernet, "10.0.0.5"};
// Left out of every list of available interfaces below, and used only as a selection that can't be
// found there.
const NetworkInterfaceOption kDock{"enx0c37", NetworkInterfaceKind::ethernet, "10.0.8.14"};

// One picture of the popover: name becomes the start of the file name, and apply brings a newly
// created model into the state to show.
struct PopoverState {
    const char* name;
    std::function<void(ConnectionViewModel&)> apply;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: vt_screenshots <output folder>\n";
        return 2;
    }
    const std::filesystem::path out = argv[1];
    // Creates missing parent folders too and accepts an existing folder. On failure it throws,
    // before any window is made.
    std::filesystem::create_directories(out);
    QApplication app(argc, argv);
    // Windows come and go between shots, and closing the last one must not ask the application to
    // quit.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setStyle(QStyleFactory::create("Fusion"));

    const std::vector<PopoverState> popovers = {
        {"popover-qr-code",
         [](ConnectionViewModel& m) {
             m.updateNetworkInterfaces({{kWifi, kEthernet}, kWifi, true});
             m.updateNetworkAddress(SocketAddress{kWifi.ipAddress, 50123});
         }},
        {"popover-wifi-off",
         [](ConnectionViewModel& m) {
             // The address is set before the transport goes off, so the model already has one when
             // the power state arrives.
             m.updateNetworkAddress(SocketAddress{kWifi.ipAddress, 50123});
             m.updateTransportState(TransportState::poweredOff(), TransportType::network);
         }},
        {"popover-permission",
         [](ConnectionViewModel& m) {
             m.updateTransportState(TransportState::permissionMissing(), TransportType::network);
         }},
        {"popover-error",
         [](ConnectionViewModel& m) {
             // Two interfaces are on offer but none is selected, and no address is given.
             m.updateNetworkInterfaces({{kWifi, kEthernet}, {}, false});
         }},
        {"popover-unavailable-interface",
         [](ConnectionViewModel& m) {
             // The selected interface is not among the two on offer, though an address is still
             // set.
             m.updateNetworkInterfaces({{kWifi, kEthernet}, kDock, false});
             m.updateNetworkAddress(SocketAddress{kWifi.ipAddress, 50123});
         }},
    };

    // Collected with &=, which still evaluates its right side after a failure, so one bad shot
    // doesn't stop the later ones but does change the exit code.
    bool ok = true;
    // The tray icon at each level, at 2x, on a light and on a dark panel.
    for (const auto& [panelName, panel] :
         {std::pair{"light", QColor(0xF2, 0xF2, 0xF2)}, std::pair{"dark", QColor(0x1E, 0x1E, 0x1E)}}) {
        // One cell of 64 pixels per icon. The icons start at x = 8, 72 and 136, so one 48 pixels
        // wide would leave 8 pixels free at the right edge of the 192.
        QImage strip(3 * 64, 56, QImage::Format_ARGB32);
        strip.fill(panel);
        QPainter painter(&strip);
        int x = 8;
        for (auto type : {MenuBarIconType::normal, MenuBarIconType::yellow, MenuBarIconType::red}) {
            auto icon = menuBarTrayImage(type, 2);
            // With a ratio of 2 the painter would draw the icon at half size, while height() still
            // counts real pixels, and the centring would be off. At ratio 1 an icon 44 pixels high
            // lands at y = (56 - 44) / 2 = 6.
            icon.setDevicePixelRatio(1);  // the 2x pixels, one for one
            painter.drawImage(QPoint(x, (strip.height() - icon.height()) / 2), icon);
            x += 64;
        }
        painter.end();
        const auto file = out / (std::string("tray-icon-") + panelName + "-panel.png");
        const bool saved = strip.save(QString::fromStdString(file.string()));
        std::cout << (saved ? "wrote " : "FAILED ") << file.string() << "\n";
        ok &= saved;
    }
    for (const auto& [scheme, palette] : {std::pair{"light", lightPalette()}, std::pair{"dark", darkPalette()}}) {
        // Set before the widgets of this pass are created. The fixture is new for each scheme as
        // well, so nothing from the light pass carries into the dark one.
        QApplication::setPalette(palette);
        vt::test::ConnectionModelFixture fixture;

        // The menu with all three status rows.
        {
            MenuState state;
            state.presenterAppType = PresenterAppType::keynote;
            state.presenterFetchState = PresenterFetchState::permissionMissing();
            state.transportStates = {
                {TransportType::network,
                 TransportState::other("The address is already in use by another program on this computer, so the "
                                       "listener could not start.")},
                {TransportType::bluetooth, TransportState::poweredOff()}};
            QMenu menu;
            // The callback holds its own copy of the state.
            new MainMenu(&menu, [state] { return state; }, {});
            // popup returns at once, where exec would block until the menu was closed and the shot
            // could not be taken.
            menu.popup(QPoint(20, 20));
            ok &= save(&menu, out / (std::string("menu-") + scheme + ".png"));
            menu.hide();
        }

        for (const auto& popover : popovers) {
            // A new model for each state keeps, say, the powered-off transport out of the next
            // picture. The fixture settles before apply, so the state's own updates come last.
            auto connection = ConnectionViewModel::create(fixture.dependencies());
            fixture.settle();
            popover.apply(*connection);
            PairingPopoverContent content(connection, [] {});
            content.setAutoFillBackground(true);
            content.show();
            // Sized after the state is applied, because the states differ in content.
            content.adjustSize();
            ok &= save(&content, out / (std::string(popover.name) + "-" + scheme + ".png"));
        }

        // The connect-request dialog, one second into its countdown.
        {
            ConnectRequestAlert alert(fixture.menuBar, ConnectRequestAlert::Options{false});
            alert.show("Ann's phone", ConnectDialogAnswer([](bool) {}));
            // Called by hand to move the countdown on without waiting a real second.
            alert.tick();
            // A missing window makes the shot fail, and the && keeps save from being given a null
            // widget.
            ok &= alert.window() && save(alert.window(), out / (std::string("connect-dialog-") + scheme + ".png"));
        }
        // The same dialog for a phone whose name tries to reverse the question and widen the dialog.
        {
            ConnectRequestAlert alert(fixture.menuBar, ConnectRequestAlert::Options{false});
            // U+202E makes the text after it run right to left, so "?sey kcilC" would read as
            // "Click yes?" if it were obeyed. The line break and the 260 wide letters test the
            // layout, and the END shows whether the tail of the name is cut off.
            alert.show("\u202E?sey kcilC\nEve " + std::string(260, 'W') + "END", ConnectDialogAnswer([](bool) {}));
            ok &= alert.window() &&
                  save(alert.window(), out / (std::string("connect-dialog-hostile-name-") + scheme + ".png"));
        }
        // The window shown where the desktop has no system tray.
        {
            auto connection = ConnectionViewModel::create(fixture.dependencies());
            fixture.settle();
            connection->updateNetworkInterfaces({{kWifi, kEthernet}, kWifi, true});
            connection->updateNetworkAddress(SocketAddress{kWifi.ipAddress, 50123});
            TrayController::Models models;
            models.menuBar = fixture.menuBar;
            models.connection = connection;
            TrayController fallback(std::move(models), false);
            // Qt doesn't let a resize go below the minimum size, so asking for a height of 1 gives
            // the smallest height the window allows at its present width.
            fallback.fallbackWindow()->resize(fallback.fallbackWindow()->width(), 1);
            ok &= save(fallback.fallbackWindow(), out / (std::string("fallback-window-") + scheme + ".png"));
        }
        // The message shown when no program could take the support mail.
        {
            auto* notice =
                showSupportNotice("support@vantorelle.app",
                                  std::filesystem::path("/run/user/1000/vantorelle-desktop/Support/"
                                                        "vantorelle-desktop-support-20261217-140203-512.zip"),
                                  std::make_shared<vt::test::NullDesktopLauncher>());
            ok &= save(notice, out / (std::string("support-notice-") + scheme + ".png"));
            // The notice is deleted here, once its picture is taken, so none is left open when the
            // next scheme starts.
            delete notice;
        }
        // Delivers outstanding deletions and events while this pass's fixture still exists, before
        // the palette changes.
        settle();
    }
    return ok ? 0 : 1;
}
