/*
 * Checks the numbers behind the drawn mock controls: a button with a pulse ring, a toggle, the
 * Bluetooth rune, the phase dots and the panel surface. No pixels are painted: functions turn
 * state into sizes, scales, colours, points and fitted text, and the tests compare these with
 * worked values. The button tests start the Qt application first because they measure text.
 */
#include "guide/toolkit/guide_mock.h"

#include <gtest/gtest.h>

#include "app/qt_app.h"

namespace vt {
namespace {

const GuideTheme kLight{GuideColorScheme::Light, false};
const GuideTheme kDark{GuideColorScheme::Dark, false};

struct PulseRow {
    bool prominent;
    double pulse;
    double ringScale;
    double ringOpacity;
};

// The rows follow ringScale = 1 + 0.28 * pulse and, for a prominent button, ringOpacity = 0.9 * (1
// - pulse) held at 0. Pulse 1.4 gives a scale of 1.392, and an opacity of -0.36 cut to 0. A plain
// button's ring still scales but stays invisible.
TEST(MockButton, RingByPulseNeverBelowZeroAndOnlyWhenProminent) {
    test::qtApp();
    const PulseRow rows[] = {
        {true, 0, 1.0, 0.9},   {true, 0.5, 1.14, 0.45}, {true, 1, 1.28, 0},
        {true, 1.4, 1.392, 0}, {false, 0, 1.0, 0},      {false, 0.5, 1.14, 0},
    };
    for (const auto& row : rows) {
        const auto b = mockButtonSnapshot("Allow", row.prominent, false, row.pulse, 0, 200);
        EXPECT_NEAR(b.ringScale, row.ringScale, 1e-9) << row.pulse;
        EXPECT_NEAR(b.ringOpacity, row.ringOpacity, 1e-9) << row.pulse;
        EXPECT_GE(b.ringOpacity, 0);
        // A scene measures the button once at rest and moves it on each frame.
        const auto moved = withButtonMotion(mockButtonSnapshot("Allow", row.prominent, false, 1, 0, 200), row.pulse, 0);
        // Compared without a tolerance: the snapshot taken at pulse 1 and moved afterwards must
        // end on the very same numbers as one taken at the row's pulse.
        EXPECT_EQ(moved.ringScale, b.ringScale) << row.pulse;
        EXPECT_EQ(moved.ringOpacity, b.ringOpacity) << row.pulse;
    }
    const auto pressed = mockButtonSnapshot("Allow", true, false, 1, 1, 200);
    EXPECT_NEAR(pressed.scale, 0.96, 1e-12);
    EXPECT_NEAR(pressed.fillBrightness, -0.12, 1e-12);
    const auto rest = mockButtonSnapshot("Allow", true, false, 1, 0, 200);
    EXPECT_EQ(rest.scale, 1);
    EXPECT_EQ(rest.fillBrightness, 0);
    EXPECT_EQ(withButtonMotion(rest, 1, 1).scale, pressed.scale);
    EXPECT_EQ(withButtonMotion(rest, 1, 1).fillBrightness, pressed.fillBrightness);
    EXPECT_EQ(rest.title.font.weight(), QFont::DemiBold);
    EXPECT_EQ(mockButtonSnapshot("Later", false, false, 1, 0, 200).title.font.weight(), QFont::Medium);
}

TEST(MockButton, HugsOrFillsAndALongTitleShrinksThenElides) {
    test::qtApp();
    const auto hug = mockButtonSnapshot("Allow", true, false, 1, 0, 300);
    // The title gets 26 of padding in all. The widths passed further down add the same 26, so
    // their fractions apply to the text alone.
    EXPECT_NEAR(hug.size.width(), hug.title.width + 26, 1e-9);
    EXPECT_EQ(hug.title.text, "Allow");
    EXPECT_EQ(mockButtonSnapshot("Allow", true, true, 1, 0, 180).size.width(), 180);

    const QString title = "Quit and Reopen Later Today";
    const double natural = naturalTextWidth(title, guideFont(12, QFont::DemiBold));
    // Room for 90 % of it: shrunk, whole.
    const auto shrunk = mockButtonSnapshot(title, true, false, 1, 0, natural * 0.9 + 26);
    EXPECT_EQ(shrunk.title.text, title);
    EXPECT_LT(shrunk.title.font.pixelSize(), 12);
    EXPECT_GE(shrunk.title.font.pixelSize(), 10);  // 0.8 of 12, rounded up to a whole pixel
    // Room for half: at its smallest and cut at the end.
    const auto cut = mockButtonSnapshot(title, true, false, 1, 0, natural * 0.5 + 26);
    // Even at the smallest size, 10 px, the title needs roughly 10/12 or 83 % of its natural
    // width, so half the room cannot hold it whole.
    EXPECT_NE(cut.title.text, title);
    EXPECT_TRUE(cut.title.text.endsWith(QChar(0x2026)));
    EXPECT_LE(cut.title.width, natural * 0.5 + 0.01);
}

TEST(MockToggle, KnobSlidesFromTwoToSixteen) {
    EXPECT_EQ(mockToggleSnapshot(0).knobLeft, 2);
    EXPECT_EQ(mockToggleSnapshot(1).knobLeft, 16);
    // The left edge is 2 + 14 * progress, so 9 halfway.
    EXPECT_EQ(mockToggleSnapshot(0.5).knobLeft, 9);
    EXPECT_EQ(mockToggleSnapshot(1).knobTop, 2);  // 2 above and 2 below the 16 pt knob
}

TEST(BluetoothRune, PointsAreFractionsOfTheRectangle) {
    // On this 9 by 15 rectangle 0.72 is 0.08 of the width and 4.05 is 0.27 of the height; the 10
    // and 20 show that the rectangle's own origin is added.
    const auto points = bluetoothRunePoints(QRectF(10, 20, 9, 15));
    const std::array<QPointF, 6> expected{QPointF(10 + 0.72, 20 + 4.05), QPointF(10 + 8.28, 20 + 10.95),
                                          QPointF(10 + 4.5, 20 + 14.7),  QPointF(10 + 4.5, 20 + 0.3),
                                          QPointF(10 + 8.28, 20 + 4.05), QPointF(10 + 0.72, 20 + 10.95)};
    for (std::size_t i = 0; i < points.size(); ++i) {
        EXPECT_NEAR(points[i].x(), expected[i].x(), 1e-9) << i;
        EXPECT_NEAR(points[i].y(), expected[i].y(), 1e-9) << i;
    }
    const auto path = bluetoothRunePath(QRectF(0, 0, 90, 150));
    // One move and five lines. Closing the path would add a line back to the start, and with it a
    // seventh element.
    EXPECT_EQ(path.elementCount(), 6);
    EXPECT_NE(path.elementAt(0).y, path.elementAt(5).y);  // open: not closed back to the start
}

TEST(PhaseDots, SelectionCountsAndOutOfRangeIndexes) {
    EXPECT_TRUE(phaseDotSelection(0, 0).empty());
    EXPECT_EQ(phaseDotsSize(0), QSizeF(0, 0));
    EXPECT_EQ(phaseDotSelection(1, 3), (std::vector<double>{0, 1, 0}));
    // An index out of range selects nothing but still gives one entry per dot; a negative count
    // gives an empty list, as zero does.
    EXPECT_EQ(phaseDotSelection(3, 3), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(phaseDotSelection(-1, 3), (std::vector<double>{0, 0, 0}));
    EXPECT_TRUE(phaseDotSelection(0, -2).empty());
    EXPECT_EQ(phaseDotsSize(3), QSizeF(30, 6));
    // A selection of 1 takes the accent colour, 0 the primary colour at 15 %.
    EXPECT_EQ(phaseDotColor(1, kLight).rgba(), kLight.colors().accent.rgba());
    EXPECT_EQ(phaseDotColor(0, kDark), withOpacity(kDark.colors().primary, 0.15));
}

TEST(MockSurface, ColoursPerScheme) {
    const auto dark = mockSurfaceStyle(kDark);
    EXPECT_EQ(dark.fill, srgb(0.17, 0.17, 0.17));
    EXPECT_EQ(dark.shadow, srgb(0, 0, 0, 0.42));
    const auto light = mockSurfaceStyle(kLight);
    EXPECT_EQ(light.fill, QColor(Qt::white));
    EXPECT_EQ(light.shadow, srgb(0, 0, 0, 0.16));
    // Only the colours depend on the scheme; the shadow's geometry and the border's width are
    // shared.
    for (const auto& style : {dark, light}) {
        EXPECT_EQ(style.shadowRadius, 20);
        EXPECT_EQ(style.shadowOffset, QPointF(0, 10));
        EXPECT_EQ(style.borderWidth, 0.5);
    }
    EXPECT_EQ(light.border, withOpacity(kLight.colors().primary, 0.08));
    const auto lines = mockTextLines(168, 7, 118);
    EXPECT_EQ(lines[0], QSizeF(168, 7));
    EXPECT_EQ(lines[1], QSizeF(118, 7));
}

}  // namespace
}  // namespace vt
