/*
 * Checks the tray icon from its size through its tint to how it looks on a panel. Small hand-made
 * images pin down the tinting pixel by pixel, while the real artwork is painted over plain panel
 * colours and its contrast is measured. The untinted template serves as a mask that tells the body
 * of the icon from the area around it.
 */
#include "app/views/menu_bar_icon.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <algorithm>

#include "app/views/view_style.h"
#include "qt_app.h"

namespace vt::test {
namespace {

TEST(MenuBarIconTest, TheIconIsEighteenPointsHighAndKeepsItsAspectRatio) {
    // The width follows the height's scale: 36 by 24 becomes 36 * 18 / 24 = 27 wide, and 10 by 40
    // becomes 4.5.
    EXPECT_EQ(menuBarIconSize({36, 24}), QSizeF(27, 18));
    EXPECT_EQ(menuBarIconSize({18, 18}), QSizeF(18, 18));
    EXPECT_EQ(menuBarIconSize({10, 40}), QSizeF(4.5, 18));
    qtApp();
    const auto icon = menuBarIconTemplate(2);
    EXPECT_TRUE(icon.isTemplate);
    EXPECT_EQ(icon.image.height(), 36);
    EXPECT_EQ(icon.image.width(), 48) << "the artwork is 24 by 18";
}

TEST(MenuBarIconTest, TintingFillsEveryOpaqueOrPartlyOpaquePixelAndKeepsItsAlpha) {
    QImage image(3, 1, QImage::Format_ARGB32);
    image.setPixelColor(0, 0, QColor(0, 0, 0, 255));
    image.setPixelColor(1, 0, QColor(0, 0, 0, 128));
    image.setPixelColor(2, 0, QColor(0, 0, 0, 0));
    const auto red = tinted({image, true}, *tintColor(MenuBarIconType::red));
    EXPECT_FALSE(red.isTemplate);
    const auto out = red.image.convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(out.pixelColor(0, 0), QColor(255, 0, 0, 255));
    const auto half = out.pixelColor(1, 0);
    // The half-transparent pixel gets small tolerances because blending and format conversion can
    // round its channels.
    EXPECT_NEAR(half.alpha(), 128, 1);
    EXPECT_NEAR(half.red(), 255, 2);
    EXPECT_EQ(half.green(), 0);
    EXPECT_EQ(out.pixelColor(2, 0).alpha(), 0);

    const auto yellow =
        tinted({image, true}, *tintColor(MenuBarIconType::yellow)).image.convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(yellow.pixelColor(0, 0), QColor(255, 255, 0, 255));
    // The normal level has no tint at all, so callers must check the result before using it.
    EXPECT_FALSE(tintColor(MenuBarIconType::normal));
}

TEST(MenuBarIconTest, AnImageThatIsNotATemplateComesBackUntinted) {
    QImage image(1, 1, QImage::Format_ARGB32);
    image.setPixelColor(0, 0, QColor(10, 20, 30));
    const auto out = tinted({image, false}, Qt::red);
    EXPECT_FALSE(out.isTemplate);
    EXPECT_EQ(out.image.pixelColor(0, 0), QColor(10, 20, 30));
}

double contrast(const QColor& a, const QColor& b) { return contrastRatio(a, b); }

// The tray image as it shows on a panel of one colour.
QImage onPanel(MenuBarIconType type, const QColor& panel) {
    auto icon = menuBarTrayImage(type, 2);
    // At a ratio of 2 the painter would draw the image at half size. With 1, each pixel on the
    // panel lies at the same place as in the template.
    icon.setDevicePixelRatio(1);  // pixel for pixel
    QImage out(icon.size(), QImage::Format_ARGB32);
    out.fill(panel);
    QPainter painter(&out);
    painter.drawImage(QPoint(0, 0), icon);
    return out;
}

TEST(MenuBarIconTest, TheNormalIconKeepsThreeToOneOnALightAndOnADarkPanel) {
    qtApp();
    const auto shape = menuBarIconTemplate(2).image.convertToFormat(QImage::Format_ARGB32);
    for (const QColor panel : {QColor(Qt::white), QColor(0x1e, 0x1e, 0x1e), QColor(Qt::black)}) {
        const auto shown = onPanel(MenuBarIconType::normal, panel);
        int solid = 0;
        // Starts far above the limit so that the first solid pixel sets the value.
        double weakest = 100;
        for (int y = 0; y < shape.height(); ++y) {
            for (int x = 0; x < shape.width(); ++x) {
                // Partly transparent edge pixels mix with the panel and would pull the contrast
                // down, so only the solid body counts.
                if (shape.pixelColor(x, y).alpha() < 255) continue;
                ++solid;
                weakest = std::min(weakest, contrast(shown.pixelColor(x, y), panel));
            }
        }
        // Without solid pixels the weakest contrast would keep its start value and the next check
        // would pass on nothing.
        EXPECT_GT(solid, 40) << "the artwork has a solid body";
        EXPECT_GE(weakest, 3.0) << "on panel " << panel.name().toStdString();
    }
}

TEST(MenuBarIconTest, EveryLevelHasADarkHaloThatShowsOnAWhitePanel) {
    qtApp();
    const auto shape = menuBarIconTemplate(2).image.convertToFormat(QImage::Format_ARGB32);
    for (auto type : {MenuBarIconType::normal, MenuBarIconType::yellow, MenuBarIconType::red}) {
        const auto shown = onPanel(type, Qt::white);
        int halo = 0;
        for (int y = 0; y < shape.height(); ++y) {
            for (int x = 0; x < shape.width(); ++x) {
                // Where the template is fully transparent, a dark pixel can only come from the
                // halo. It matters most for yellow, which hardly stands out on white by itself.
                if (shape.pixelColor(x, y).alpha() == 0 && contrast(shown.pixelColor(x, y), Qt::white) >= 3.0) ++halo;
            }
        }
        EXPECT_GT(halo, 40) << "level " << static_cast<int>(type);
    }
}

}  // namespace
}  // namespace vt::test
