#include <gtest/gtest.h>
#include <zbar.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "connection/pairing_qr.h"
#include "support/log_capture.h"

namespace vt {
namespace {

// Draws the matrix as a camera would see it on screen (dark modules black, a
// light quiet zone around) and reads it back with zbar. Returns every symbol found.
std::vector<std::string> decodeWithZbar(const QrMatrix& matrix) {
    const int scale = QRCodeManager::kPixelsPerModule;
    const int side = (matrix.size + 2 * QrMatrix::kQuietZoneModules) * scale;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(side) * side, 0xFF);
    for (int y = 0; y < matrix.size; ++y) {
        for (int x = 0; x < matrix.size; ++x) {
            if (!matrix.isDark(x, y)) continue;
            for (int dy = 0; dy < scale; ++dy) {
                const int row = (y + QrMatrix::kQuietZoneModules) * scale + dy;
                const int column = (x + QrMatrix::kQuietZoneModules) * scale;
                std::fill_n(pixels.begin() + static_cast<std::ptrdiff_t>(row) * side + column, scale, 0);
            }
        }
    }
    std::unique_ptr<zbar::zbar_image_scanner_t, void (*)(zbar::zbar_image_scanner_t*)> scanner(
        zbar::zbar_image_scanner_create(), zbar::zbar_image_scanner_destroy);
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    // The bytes as encoded, without zbar's guess at their character set.
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_BINARY, 1);
    std::unique_ptr<zbar::zbar_image_t, void (*)(zbar::zbar_image_t*)> image(zbar::zbar_image_create(),
                                                                             zbar::zbar_image_destroy);
    zbar::zbar_image_set_format(image.get(), zbar_fourcc('Y', '8', '0', '0'));
    zbar::zbar_image_set_size(image.get(), side, side);
    zbar::zbar_image_set_data(image.get(), pixels.data(), pixels.size(), nullptr);
    std::vector<std::string> found;
    if (zbar::zbar_scan_image(scanner.get(), image.get()) <= 0) return found;
    for (auto* symbol = zbar::zbar_image_first_symbol(image.get()); symbol; symbol = zbar::zbar_symbol_next(symbol)) {
        found.emplace_back(zbar::zbar_symbol_get_data(symbol), zbar::zbar_symbol_get_data_length(symbol));
    }
    return found;
}

// The error-correction level written in the symbol's format information next to
// the top-left finder pattern: 0b01 L, 0b00 M, 0b11 Q, 0b10 H.
int errorCorrectionLevel(const QrMatrix& m) {
    int format = 0;
    for (int i = 0; i < 15; ++i) {
        bool dark;
        if (i < 6) {
            dark = m.isDark(8, i);
        } else if (i < 8) {
            dark = m.isDark(8, i + 1);
        } else if (i == 8) {
            dark = m.isDark(7, 8);
        } else {
            dark = m.isDark(14 - i, 8);
        }
        format |= (dark ? 1 : 0) << i;
    }
    format ^= 0x5412;  // the fixed mask over the format bits
    return format >> 13;
}

constexpr int kLevelQ = 0b11;

struct LinkCase {
    const char* ip;
    std::uint16_t port;
    const char* pathAndQuery;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.ip << " port " << c.port; }

class PairingLinkTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(PairingLinkTest, TheCodeReadsBackAsTheLinkAtLevelQ) {
    const auto& c = GetParam();
    test::LogCapture logs;
    const std::string expected = std::string("https://") + QRCodeManager::kPairingHost + c.pathAndQuery;

    const auto code = QRCodeManager::generateQRCode(c.ip, c.port);

    ASSERT_TRUE(code.has_value()) << logs.dump();
    EXPECT_EQ(code->link, expected);
    EXPECT_EQ(QRCodeManager::pairingLink(c.ip, c.port), expected);
    ASSERT_EQ(code->matrix.modules.size(), static_cast<std::size_t>(code->matrix.size) * code->matrix.size);
    EXPECT_EQ(decodeWithZbar(code->matrix), std::vector<std::string>{expected});
    EXPECT_EQ(errorCorrectionLevel(code->matrix), kLevelQ);

    const std::string address = std::string(c.ip) + ":" + std::to_string(c.port);
    EXPECT_EQ(logs.entries().size(), 2u) << logs.dump();
    EXPECT_TRUE(logs.hasExact(AppLogLevel::information, LogChannel::network(),
                              "QRCodeManager: Generating qr-code for " + address))
        << logs.dump();
    EXPECT_TRUE(logs.hasExact(AppLogLevel::information, LogChannel::network(),
                              "QRCodeManager: Finished generating qr-code; returning image"))
        << logs.dump();
}

INSTANTIATE_TEST_SUITE_P(Addresses, PairingLinkTest,
                         ::testing::Values(LinkCase{"192.168.1.20", 631, "/connect?ip=192.168.1.20&port=631"},
                                           LinkCase{"10.0.0.7", 0, "/connect?ip=10.0.0.7&port=0"},
                                           LinkCase{"10.0.0.7", 65535, "/connect?ip=10.0.0.7&port=65535"},
                                           LinkCase{"fe80::1", 52000, "/connect?ip=fe80::1&port=52000"},
                                           LinkCase{"2001:db8::8a2e:370:7334", 8080,
                                                    "/connect?ip=2001:db8::8a2e:370:7334&port=8080"},
                                           // The zone identifier's "%" would otherwise start a percent-escape.
                                           LinkCase{"fe80::1c2b:3aff:fe4d:5e6f%wlp2s0", 49152,
                                                    "/connect?ip=fe80::1c2b:3aff:fe4d:5e6f%25wlp2s0&port=49152"}));

TEST(PairingQrTest, TheSameAddressGivesTheSameCode) {
    const auto first = QRCodeManager::generateQRCode("192.168.1.20", 631);
    const auto second = QRCodeManager::generateQRCode("192.168.1.20", 631);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->matrix, second->matrix);
    const auto other = QRCodeManager::generateQRCode("192.168.1.21", 631);
    ASSERT_TRUE(other);
    EXPECT_NE(first->matrix, other->matrix);
}

struct FailureCase {
    const char* name;
    std::string ip;
    const char* errorLine;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class PairingQrFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(PairingQrFailureTest, NoCodeAndOneErrorLine) {
    const auto& c = GetParam();
    test::LogCapture logs;
    EXPECT_FALSE(QRCodeManager::generateQRCode(c.ip, 5000).has_value());
    EXPECT_EQ(logs.countExact(AppLogLevel::error, LogChannel::network(), c.errorLine), 1u) << logs.dump();
    EXPECT_EQ(logs.count("Finished generating"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, PairingQrFailureTest,
    ::testing::Values(FailureCase{"NotUtf8", "10.0.0.\xff", "QRCodeManager: Failed to convert address url to data"},
                      // More than a version 40 symbol holds at level Q.
                      FailureCase{"TooLong", std::string(2000, '1'),
                                  "QRCodeManager: Failed to get output image from qr code generator filter"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vt
