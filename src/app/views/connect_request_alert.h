#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>

#include "app/view_models/menu_bar_view_model.h"
#include "connection/connect_request_dialog.h"

namespace vt {

class ConnectRequestWindow;

// The connect-request dialog: asks whether a new phone may connect, counting
// down nine seconds on its "no" button and answering "no" when nobody answers.
// Closes the menu and the pairing popover first; shows window-modal on our
// active (or first visible) window, else application-modal on top. Return and
// Escape answer "no"; "yes" needs a click. It answers exactly once, "no" also
// when its host window goes away. Main actor only.
class ConnectRequestAlert final : public ConnectRequestDialog {
public:
    struct Options {
        // Off: the countdown moves only through tick() (tests).
        bool automaticTicks = true;
    };

    explicit ConnectRequestAlert(std::shared_ptr<MenuBarViewModel> menuBar)
        : ConnectRequestAlert(std::move(menuBar), Options{}) {}
    ConnectRequestAlert(std::shared_ptr<MenuBarViewModel> menuBar, Options options)
        : menuBar_(std::move(menuBar)), options_(options) {}
    ~ConnectRequestAlert() override;

    void show(const std::string& name, ConnectDialogAnswer answer) override;

    // The most recently shown dialog while it is open.
    QWidget* window() const;
    // One second of the most recent dialog's countdown.
    void tick();

private:
    std::shared_ptr<MenuBarViewModel> menuBar_;
    Options options_;
    QPointer<ConnectRequestWindow> window_;
};

}  // namespace vt
