#include "connection/pairing_qr.h"

#include <qrencode.h>

#include <memory>

#include "core/log.h"
#include "core/text.h"

namespace vt {

std::string QRCodeManager::pairingLink(std::string_view ip, std::uint16_t port) {
    std::string link = "https://";
    link += kPairingHost;
    link += "/connect?ip=";
    for (char c : ip) {
        if (c == '%') {
            link += "%25";
        } else {
            link += c;
        }
    }
    link += "&port=";
    link += std::to_string(port);
    return link;
}

std::optional<PairingQrCode> QRCodeManager::generateQRCode(std::string_view ip, std::uint16_t port) {
    const auto& log = LogChannel::network();
    log.log(AppLogLevel::information,
            "QRCodeManager: Generating qr-code for " + std::string(ip) + ":" + std::to_string(port));

    std::string link = pairingLink(ip, port);
    // The phone decodes the code's bytes as UTF-8.
    if (sanitizedUtf8(link) != link) {
        log.log(AppLogLevel::error, "QRCodeManager: Failed to convert address url to data");
        return std::nullopt;
    }

    std::unique_ptr<QRcode, void (*)(QRcode*)> code(
        QRcode_encodeData(static_cast<int>(link.size()), reinterpret_cast<const unsigned char*>(link.data()), 0,
                          QR_ECLEVEL_Q),
        QRcode_free);
    if (!code || code->width <= 0) {
        log.log(AppLogLevel::error, "QRCodeManager: Failed to get output image from qr code generator filter");
        return std::nullopt;
    }

    PairingQrCode result{std::move(link), QrMatrix{code->width, {}}};
    const auto count = static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width);
    result.matrix.modules.reserve(count);
    // Bit 0 of each byte is the module's colour; the other bits describe its role.
    for (std::size_t i = 0; i < count; ++i) result.matrix.modules.push_back((code->data[i] & 1) != 0);

    log.log(AppLogLevel::information, "QRCodeManager: Finished generating qr-code; returning image");
    return result;
}

}  // namespace vt
