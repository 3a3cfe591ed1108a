#pragma once

#include <QPointer>
#include <memory>

#include "app/view_models/menu_bar_view_model.h"
#include "connection/connect_request_dialog.h"

class QMessageBox;

namespace vt {

// A plain connect-request alert: the phone's name, "yes" and "no", "no" when
// nobody answers in time. Return answers "no"; "yes" needs a click.
class ConnectRequestAlert final : public ConnectRequestDialog {
public:
    explicit ConnectRequestAlert(std::shared_ptr<MenuBarViewModel> menuBar) : menuBar_(std::move(menuBar)) {}
    ~ConnectRequestAlert() override;
    void show(const std::string& name, ConnectDialogAnswer answer) override;

private:
    std::shared_ptr<MenuBarViewModel> menuBar_;
    QPointer<QMessageBox> box_;
};

}  // namespace vt
