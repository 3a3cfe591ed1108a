#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

// A QR symbol's modules, `size` by `size`, row by row from the top left; true is
// dark. It holds no quiet zone: whoever draws it leaves `kQuietZoneModules` light
// modules on every side so that cameras find it.
struct QrMatrix {
    static constexpr int kQuietZoneModules = 4;  // ISO/IEC 18004's minimum margin

    int size = 0;
    std::vector<bool> modules;

    bool isDark(int x, int y) const { return modules[static_cast<std::size_t>(y) * size + x]; }
    friend bool operator==(const QrMatrix&, const QrMatrix&) = default;
};

// What the pairing popover shows: the link a phone opens and its code.
struct PairingQrCode {
    std::string link;
    QrMatrix matrix;
};

// Turns the data listener's address into the pairing link and its QR code.
class QRCodeManager {
public:
    // The web host the phone application recognises as its pairing link.
    static constexpr const char* kPairingHost = "pair.vantorelle.app";
    // The picture's size, and the pixels per module of its one representation.
    static constexpr int kImageSizePoints = 320;
    static constexpr int kPixelsPerModule = 10;

    // "https://<host>/connect?ip=<ip>&port=<port>". The address goes in as given,
    // except that an IPv6 zone identifier's "%" is written "%25", so that the
    // phone reads the link's query as the address it names.
    static std::string pairingLink(std::string_view ip, std::uint16_t port);

    // The link and its code at error-correction level Q, or no value (logged)
    // when no code could be made. Touches no shared state.
    static std::optional<PairingQrCode> generateQRCode(std::string_view ip, std::uint16_t port);
};

}  // namespace vt
