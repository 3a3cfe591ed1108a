/*
 * Checks the shared painting helpers, either by painting into transparent images and reading the
 * pixels back or by asking paths, fitted text and colours directly. Two helpers keep earlier work:
 * the blur mask, reused across colours, and GuideKeptPicture, reused while its look holds. For
 * these the tests count misses and drawings as well as looking at the result. The text tests tie
 * measuring to drawing, since text drawn into its measured height must not spill out of it.
 */
#include "guide/toolkit/guide_painting.h"
#include <cmath>

#include <gtest/gtest.h>

#include <QImage>

#include "app/qt_app.h"

namespace vt {
namespace {

// A new QImage holds undefined pixels, so it is cleared; after that any alpha above 0 is ink from
// the helper under test.
QImage canvas(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

TEST(GuidePainting, AColourChangeTintsTheCachedMaskWithoutBlurringAgain) {
    test::qtApp();
    auto image = canvas(200, 200);
    QPainter painter(&image);
    const QRectF ellipse(60, 60, 80, 80);
    paintBlurredShape(painter, BlurShape::Ellipse, ellipse, 0, QColor(255, 0, 0), 20);
    // Counted after the first painting, which may build the mask; ten further colours, from (0, 0,
    // 255) to (0, 225, 30), must add no miss.
    const auto misses = blurMaskCacheMisses();
    for (int step = 0; step < 10; ++step)
        paintBlurredShape(painter, BlurShape::Ellipse, ellipse, 0, QColor(0, 25 * step, 255 - 25 * step), 20);
    EXPECT_EQ(blurMaskCacheMisses(), misses);
    painter.end();

    // Blurred: the centre is nearly solid, the edge about half, and it spreads past the shape.
    auto single = canvas(200, 200);
    QPainter p(&single);
    paintBlurredShape(p, BlurShape::Ellipse, ellipse, 0, QColor(0, 0, 255), 20);
    p.end();
    const QColor centre = single.pixelColor(100, 100);
    EXPECT_GT(centre.alpha(), 200);
    // The same shape was first painted in red, so a red channel of 0 shows that no colour was kept
    // with the mask.
    EXPECT_EQ(centre.red(), 0);
    // The ellipse is a circle of radius 40 about (100, 100): x = 60 is its left edge, x = 52 lies
    // 8 px outside but within the blur, and (5, 5) is some 94 px beyond the edge.
    EXPECT_NEAR(single.pixelColor(60, 100).alpha(), 128, 30);
    EXPECT_GT(single.pixelColor(52, 100).alpha(), 0);
    EXPECT_EQ(single.pixelColor(5, 5).alpha(), 0);
}

TEST(GuidePainting, InsideStrokesStayInsideTheShape) {
    test::qtApp();
    for (bool dashed : {false, true}) {
        auto image = canvas(100, 60);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF rect(10, 10, 80, 40);
        if (dashed)
            strokeRoundedRectInsideDashed(painter, rect, 7, Qt::black, 2, {4, 3});
        else
            strokeRoundedRectInside(painter, rect, 7, Qt::black, 2);
        painter.end();
        for (int x = 0; x < 100; ++x) {
            // The rectangle covers rows 10 to 49, so 9 and 50 are the first rows outside; a stroke
            // centred on the edge would put half its width of 2 there.
            EXPECT_EQ(qAlpha(image.pixel(x, 9)), 0) << "above, x=" << x << " dashed=" << dashed;
            EXPECT_EQ(qAlpha(image.pixel(x, 50)), 0) << "below, x=" << x << " dashed=" << dashed;
        }
        // The top edge is drawn (solid everywhere along the straight part, dashed in places).
        int inked = 0;
        // Columns 30 to 69 are clear of the corners, 40 pixels in all. Dashes of 4 with gaps of 3
        // ink about 4/7 of them, some 23, and the bounds leave room for where the dashes happen to
        // start.
        for (int x = 30; x < 70; ++x) inked += qAlpha(image.pixel(x, 10)) > 128;
        if (dashed) {
            EXPECT_GT(inked, 10);
            EXPECT_LT(inked, 35);
        } else {
            EXPECT_EQ(inked, 40);
        }
    }
}

TEST(GuidePainting, ContinuousCornersPassTheArcsMidpointAndLargeRadiiMakeCapsules) {
    const QRectF rect(0, 0, 100, 60);
    const auto path = continuousRoundedRect(rect, 10);
    // The circular corner's 45° point lies on the outline.
    const double d = 10 * (1 - std::sqrt(0.5));
    // d is 10 * (1 - 0.7071) = 2.93, so (3.13, 3.13) has to be inside and (2.63, 2.63) outside.
    EXPECT_TRUE(path.contains(QPointF(d + 0.2, d + 0.2)));
    EXPECT_FALSE(path.contains(QPointF(d - 0.3, d - 0.3)));
    // The corner starts easing sooner than a circular one would.
    EXPECT_FALSE(path.contains(QPointF(11, 0.05)));
    // A circular corner of radius 10 would have met the top edge by x = 10, and (11, 0.05) would
    // be inside; at the middle the edge is straight.
    EXPECT_TRUE(path.contains(QPointF(50, 0.5)));
    // Too big for the rectangle: a capsule.
    const auto capsule = continuousRoundedRect(QRectF(0, 0, 34, 20), 50);
    // The radius is limited to half the height, 10, so (1, 1) is 12.7 from the end's centre at
    // (10, 10) and falls outside.
    EXPECT_TRUE(capsule.contains(QPointF(10, 10)));
    EXPECT_FALSE(capsule.contains(QPointF(1, 1)));
}

TEST(GuidePainting, OneLineFitsBySizeThenElidesAndWrappedHeightGrows) {
    test::qtApp();
    const QFont font = guideFont(15, QFont::DemiBold);
    const QString text = "Vantorelle Desktop";
    const double natural = naturalTextWidth(text, font);
    const auto fits = fitOneLine(text, font, natural + 1, 0.8);
    EXPECT_EQ(fits.font.pixelSize(), 15);
    EXPECT_EQ(fits.text, text);
    // The floor is 0.8 * 15 = 12 px. Room for 88 % is met by size alone; room for half is not, so
    // there the text stops at 12 px and loses its end.
    const auto shrunk = fitOneLine(text, font, natural * 0.88, 0.8);
    EXPECT_EQ(shrunk.text, text);
    EXPECT_LT(shrunk.font.pixelSize(), 15);
    const auto elided = fitOneLine(text, font, natural * 0.5, 0.8);
    EXPECT_EQ(elided.font.pixelSize(), 12);
    EXPECT_TRUE(elided.text.endsWith(QChar(0x2026)));

    const QString paragraph = QString("word ").repeated(40);
    EXPECT_GT(wrappedTextHeight(paragraph, font, 120), 3 * wrappedTextHeight("word", font, 120));
    EXPECT_EQ(wrappedTextHeight("", font, 120), 0);
}

// The measure breaks lines where the painting does (at word boundaries), so
// centred text with long words never runs below its measured height.
TEST(GuidePainting, WrappedTextPaintsWithinItsMeasuredHeight) {
    test::qtApp();
    const QFont font = guideFont(12, QFont::DemiBold);
    const QString texts[] = {"\u201CVantorelle Desktop\u201D wants to control \u201CKeynote\u201D.",
                             "Select the folder to let PowerPoint save slide images in it.",
                             "Averyveryveryverylongwordthatmustbreakinside and more"};
    for (const QString& text : texts) {
        for (double width : {120.0, 180.0}) {
            const double height = wrappedTextHeight(text, font, width);
            // The image is 60 px taller than the measured height, so text that runs too low lands
            // on pixels the loop can see.
            QImage image(static_cast<int>(width) + 10, static_cast<int>(height) + 60,
                         QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter p(&image);
            drawWrappedText(p, QRectF(0, 0, width, height), text, font, Qt::black, Qt::AlignHCenter);
            p.end();
            // Row ceil(height) itself is let through: for a height of 45, checking starts at row
            // 46.
            for (int y = static_cast<int>(std::ceil(height)) + 1; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    ASSERT_EQ(qAlpha(image.pixel(x, y)), 0)
                        << text.toStdString() << " at " << width << ": ink at y " << y;
        }
    }
}

TEST(GuideTheme, SchemeFromThePalettesWindowLightnessAndBrightness) {
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(40, 40, 40));
    EXPECT_EQ(colorSchemeFromPalette(palette), GuideColorScheme::Dark);
    palette.setColor(QPalette::Window, QColor(236, 236, 236));
    EXPECT_EQ(colorSchemeFromPalette(palette), GuideColorScheme::Light);
    // Exactly mid-grey is not below 0.5: light.
    palette.setColor(QPalette::Window, QColor::fromHslF(0, 0, 0.5f));
    EXPECT_EQ(colorSchemeFromPalette(palette), GuideColorScheme::Light);

    // The amount is added to each channel and clamped: 0 stays 0, 0.48 becomes 0.36 and 1 becomes
    // 0.88.
    const QColor darker = adjustBrightness(srgb(0.0, 0.48, 1.0), -0.12);
    EXPECT_NEAR(darker.redF(), 0.0, 1e-3);
    EXPECT_NEAR(darker.greenF(), 0.36, 2e-3);
    EXPECT_NEAR(darker.blueF(), 0.88, 2e-3);
    // Opacity multiplies the alpha already there: 0.5 * 0.1 = 0.05.
    EXPECT_EQ(withOpacity(srgb(0, 0, 0, 0.5), 0.1).alphaF(), srgb(0, 0, 0, 0.05).alphaF());
}

// The largest difference of any channel between two images of one size.
int largestDifference(const QImage& a, const QImage& b) {
    int largest = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    return largest;
}

TEST(GuidePainting, AKeptPictureIsCopiedWhileItsLookHoldsAndLooksLikeTheDrawing) {
    test::qtApp();
    int draws = 0;
    // The card sits at fractions of a pixel, so its edges are antialiased and the kept copy has to
    // reproduce their coverage.
    const QRectF card(20.25, 30.5, 120, 80);
    auto draw = [&](QPainter& p) {
        ++draws;
        fillRoundedRect(p, card, 12, QColor(40, 90, 200));
        strokeRoundedRectInside(p, card, 12, QColor(0, 0, 0, 120), 1.5);
        fillCapsule(p, QRectF(card.left() + 10, card.top() + 10, 60, 8), QColor(255, 255, 255, 200));
    };
    const QRectF bounds = card.adjusted(-4, -4, 4, 4);
    auto direct = canvas(200, 200);
    {
        QPainter p(&direct);
        p.setRenderHint(QPainter::Antialiasing);
        draw(p);
    }
    draws = 0;

    GuideKeptPicture picture;
    auto kept = canvas(200, 200);
    {
        QPainter p(&kept);
        p.setRenderHint(QPainter::Antialiasing);
        picture.paint(p, bounds, {1}, false, draw);
    }
    EXPECT_LE(largestDifference(direct, kept), 2);

    auto scratch = canvas(200, 200);
    QPainter p(&scratch);
    picture.paint(p, bounds, {1}, false, draw);
    EXPECT_EQ(draws, 1) << "the same look is copied";
    picture.paint(p, bounds, {2}, false, draw);
    EXPECT_EQ(picture.drawings(), 2) << "a new look is drawn";
    // At rest half a pixel further the picture is drawn again; in motion it is copied.
    p.translate(0.5, 0);
    picture.paint(p, bounds, {2}, true, draw);
    EXPECT_EQ(picture.drawings(), 2);
    picture.paint(p, bounds, {2}, false, draw);
    EXPECT_EQ(picture.drawings(), 3);
    // Under a fade every part fades on its own: drawn directly.
    p.setOpacity(0.5);
    // At half opacity the fill shows through the border drawn over it; one flattened picture faded
    // as a whole would look different.
    picture.paint(p, bounds, {2}, false, draw);
    EXPECT_EQ(picture.drawings(), 3);
    // draws counts calls of the callback, drawings() the pictures kept. The calls were look 1,
    // look 2, the half-pixel shift at rest and the fade: 4 against 3.
    EXPECT_EQ(draws, 4);
}

}  // namespace
}  // namespace vt
