#include "app/view_models/pairing_notice.h"

namespace vt {

namespace {

// The port the link carries ("…&port=<digits>"), empty when it has none.
std::string portOf(const std::string& link) {
    const auto at = link.find("port=");
    if (at == std::string::npos) return {};
    const auto start = at + 5;
    auto end = start;
    while (end < link.size() && link[end] >= '0' && link[end] <= '9') ++end;
    return link.substr(start, end - start);
}

}  // namespace

PairingNotice::PairingNotice(std::shared_ptr<ConnectionViewModel> connection,
                             std::function<void(const std::string&)> print)
    : connection_(std::move(connection)), print_(std::move(print)) {
    token_ = connection_->changed.connect([this] { update(); });
    update();
}

PairingNotice::~PairingNotice() { connection_->changed.disconnect(token_); }

std::optional<std::string> PairingNotice::text(const std::optional<PairingQrCode>& code) {
    if (!code || code->link.empty()) return std::nullopt;
    auto out = "Pairing link: " + code->link + "\n";
    if (const auto port = portOf(code->link); !port.empty()) out += "Data port: " + port + "\n";
    return out;
}

void PairingNotice::update() {
    auto current = text(connection_->networkAddressImage());
    if (!current || current == printed_) return;
    printed_ = std::move(current);
    print_(*printed_);
}

}  // namespace vt
