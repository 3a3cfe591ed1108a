#include "app/views/view_style.h"

#include <gtest/gtest.h>

#include <QFontInfo>

#include "qt_app.h"

namespace vt::test {
namespace {

QPalette palette(const QColor& window, const QColor& highlight) {
    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::Highlight, highlight);
    return p;
}

TEST(ViewStyleTest, TheAccentKeepsItsContrastOnDarkAndLightWindows) {
    struct Case {
        QColor window, highlight;
    };
    for (const auto& c : {Case{QColor(40, 40, 43), QColor(10, 110, 230)},  // measured 2.4:1 before
                          Case{QColor(0x2B, 0x2B, 0x2E), QColor(0x2F, 0x6B, 0xE8)},
                          Case{QColor(0x1E, 0x1E, 0x1E), QColor(0x30, 0x8C, 0xC6)},
                          Case{QColor(0xF3, 0xF3, 0xF5), QColor(0x8A, 0xB4, 0xF8)}}) {
        const auto accent = accentColor(palette(c.window, c.highlight));
        EXPECT_GE(contrastRatio(accent, c.window), 4.5) << c.window.name().toStdString();
        EXPECT_NEAR(accent.toHsl().hslHue(), c.highlight.toHsl().hslHue(), 3) << "still the palette's hue";
    }
    // A highlight that already stands out is used as it is.
    const QColor strong(0x1A, 0x4F, 0xC0);
    EXPECT_EQ(accentColor(palette(Qt::white, strong)), strong);
}

TEST(ViewStyleTest, FontSizesFollowTheApplicationFont) {
    QFont base;
    base.setPointSizeF(10);
    EXPECT_DOUBLE_EQ(scaledFont(base, 13).pointSizeF(), 10);
    EXPECT_NEAR(scaledFont(base, 22, QFont::DemiBold).pointSizeF(), 10 * 22 / 13.0, 0.01);
    EXPECT_EQ(scaledFont(base, 22, QFont::DemiBold).weight(), QFont::DemiBold);
    base.setPointSizeF(15);  // a user with larger text
    EXPECT_NEAR(scaledFont(base, 22).pointSizeF(), 15 * 22 / 13.0, 0.01);
    QFont pixels;
    pixels.setPixelSize(26);
    EXPECT_EQ(scaledFont(pixels, 13).pixelSize(), 26);
    EXPECT_EQ(scaledFont(pixels, 6.5).pixelSize(), 13);
}

TEST(ViewStyleTest, LicenceTextIsFixedPitch) {
    qtApp();
    EXPECT_TRUE(QFontInfo(monospaceFont(13)).fixedPitch());
}

}  // namespace
}  // namespace vt::test
