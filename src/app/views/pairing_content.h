#pragma once

#include <QImage>
#include <QWidget>
#include <functional>
#include <memory>

#include "app/view_models/connection_view_model.h"
#include "connection/pairing_qr.h"

class QLabel;
class QPushButton;

namespace vt {

// The pairing code as a picture: dark modules on white with the quiet zone,
// `side` pixels square.
QImage renderPairingCode(const QrMatrix& matrix, int side);

// What the pairing popover and the fallback window show: the pairing code of
// the data listener's address, or a card saying there is none yet. Follows the
// connection view model.
class PairingContent final : public QWidget {
public:
    // `onDone`: none hides the done button.
    PairingContent(std::shared_ptr<ConnectionViewModel> connection, std::function<void()> onDone,
                   QWidget* parent = nullptr);
    ~PairingContent() override;

private:
    void refresh();

    std::shared_ptr<ConnectionViewModel> connection_;
    ChangeSignal::Token token_ = 0;
    QLabel* code_ = nullptr;
    QLabel* link_ = nullptr;
    QLabel* errorTitle_ = nullptr;
    QLabel* errorDescription_ = nullptr;
};

}  // namespace vt
