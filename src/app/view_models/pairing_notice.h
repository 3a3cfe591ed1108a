#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/view_models/connection_view_model.h"

namespace vt {

// Where nobody sees the screen (the application started without a display),
// the pairing code cannot be scanned: the pairing link and the data port go to
// the terminal instead, again whenever they change. Main actor.
class PairingNotice {
public:
    // Set by scripts/run-app when it starts the application on a private X server.
    static constexpr const char* kNoDesktopVariable = "VT_NO_DESKTOP";

    PairingNotice(std::shared_ptr<ConnectionViewModel> connection, std::function<void(const std::string&)> print);
    ~PairingNotice();
    PairingNotice(const PairingNotice&) = delete;
    PairingNotice& operator=(const PairingNotice&) = delete;

    // "Pairing link: <link>\nData port: <port>\n", none without a link.
    static std::optional<std::string> text(const std::optional<PairingQrCode>& code);

private:
    void update();

    std::shared_ptr<ConnectionViewModel> connection_;
    std::function<void(const std::string&)> print_;
    ChangeSignal::Token token_ = 0;
    std::optional<std::string> printed_;
};

}  // namespace vt
