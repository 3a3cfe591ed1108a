/*
 * Checks the guide's building blocks: the status box, presenter chip, step badge, file access rows
 * and header. Most tests ask a function for a snapshot or layout, plain data that can be compared
 * without painting anything. The status and badge states also hold a motion, so those tests move a
 * manual clock and take snapshots along the way. Tests that measure text create the Qt application
 * first, since fonts need it.
 */
#include "guide/toolkit/guide_blocks.h"

#include <gtest/gtest.h>

#include "app/qt_app.h"
#include "support/manual_guide_clock.h"

namespace vt {
namespace {

using test::ManualGuideClock;
using Tone = SetupStatusStyle::Tone;

// Colours are checked against the palette of the theme in use, so a table entry names a tone and
// not a fixed colour.
const GuideTheme kLight{GuideColorScheme::Light, false};
const GuideTheme kDark{GuideColorScheme::Dark, false};

struct StatusRow {
    SetupStatusKind kind;
    const char* symbol;  // none: the spinner
    double iconSize;
    Tone iconTone;
    Tone boxTone;
    double fill;
    double border;
};

// The expected icon, sizes, tones and opacities are written out per status, so a change to the
// style must be repeated here on purpose.
TEST(SetupStatusStyle, FiveStatusesByTheirTable) {
    const StatusRow rows[] = {
        {SetupStatusKind::idle, "hand.tap", 18, Tone::Neutral, Tone::Neutral, 1, 1},
        {SetupStatusKind::running, nullptr, 16, Tone::Accent, Tone::Accent, 0.1, 0.4},
        {SetupStatusKind::succeeded, "checkmark.circle.fill", 20, Tone::Green, Tone::Green, 0.1, 0.4},
        {SetupStatusKind::failed, "exclamationmark.triangle.fill", 18, Tone::Orange, Tone::Orange, 0.1, 0.45},
        {SetupStatusKind::skipped, "forward.circle.fill", 20, Tone::Neutral, Tone::Neutral, 1, 1},
    };
    for (const auto& row : rows) {
        const auto style = setupStatusStyle(row.kind);
        // Adds the status number to failures in this round, as the checks below read the same for
        // every row.
        SCOPED_TRACE(static_cast<int>(row.kind));
        // Compares whether there is a symbol at all before comparing its text; the running row
        // expects none.
        EXPECT_EQ(style.symbol == nullptr, row.symbol == nullptr);
        if (row.symbol) {
            EXPECT_STREQ(style.symbol, row.symbol);
        }
        EXPECT_EQ(style.iconSize, row.iconSize);
        EXPECT_EQ(style.iconTone, row.iconTone);
        EXPECT_EQ(style.boxTone, row.boxTone);
        EXPECT_EQ(style.fillOpacity, row.fill);
        EXPECT_EQ(style.borderOpacity, row.border);
    }
    // The neutral boxes take the palette's card colours; the others their tone at its opacities.
    for (const auto& theme : {kLight, kDark}) {
        const auto& palette = GuidePalette::forScheme(theme.scheme);
        EXPECT_EQ(setupStatusFill(SetupStatusKind::skipped, theme), palette.cardFill);
        EXPECT_EQ(setupStatusBorder(SetupStatusKind::idle, theme), palette.cardStroke);
        EXPECT_EQ(setupStatusBorder(SetupStatusKind::failed, theme), withOpacity(theme.colors().orange, 0.45));
        EXPECT_EQ(setupStatusFill(SetupStatusKind::running, theme), withOpacity(theme.colors().accent, 0.1));
    }
}

TEST(SetupStatusSnapshot, ShowsEachDetailOnlyInItsOwnState) {
    // Filled by position: the sixth value is the error message, although it stands between the
    // "Done" and "Failed" titles. That is why the succeeded status must show no detail while the
    // failed one shows this text.
    SetupStatusTexts texts{"Idle", QString("idle detail"),       "Running", QString("running detail"),
                           "Done", QString("grant_permissions"), "Failed",  "Skipped"};
    // Holds texts by reference, so the resets further down are seen by later calls.
    const auto at = [&](SetupStatusKind kind) { return setupStatusSnapshot(kind, texts); };
    EXPECT_EQ(at(SetupStatusKind::idle).detail, QString("idle detail"));
    EXPECT_EQ(at(SetupStatusKind::running).detail, QString("running detail"));
    EXPECT_EQ(at(SetupStatusKind::succeeded).title, "Done");
    EXPECT_FALSE(at(SetupStatusKind::succeeded).detail);
    EXPECT_FALSE(at(SetupStatusKind::skipped).detail);
    EXPECT_EQ(at(SetupStatusKind::skipped).title, "Skipped");
    // The failure's message is shown as it is, even when it reads like a key.
    EXPECT_EQ(at(SetupStatusKind::failed).detail, QString("grant_permissions"));
    texts.idleDetail.reset();
    texts.errorMessage.reset();
    EXPECT_FALSE(at(SetupStatusKind::idle).detail);
    EXPECT_FALSE(at(SetupStatusKind::failed).detail);

    // The box grows with a detail line and with wrapping, never below the icon.
    test::qtApp();
    // With the idle detail reset, just the title is left, and the icon is what sets the height.
    const auto bare = setupStatusSnapshot(SetupStatusKind::idle, texts);
    EXPECT_EQ(setupStatusHeight(bare, 500), kSetupStatusIconSide + 2 * kSetupStatusPadding);
    // One unbroken run of 300 letters: the box can grow at the narrow width only if text may also
    // break inside a word.
    texts.idleDetail = QString(300, 'x');
    EXPECT_GT(setupStatusHeight(setupStatusSnapshot(SetupStatusKind::idle, texts), 300),
              setupStatusHeight(setupStatusSnapshot(SetupStatusKind::idle, texts), 800));
}

TEST(SetupStatusState, AChangeInATransactionBlendsAndOneWithoutJumps) {
    ManualGuideClock clock;
    SetupStatusState state(clock, SetupStatusKind::idle);
    const SetupStatusTexts texts;
    // Outside a transaction the change is complete at once, so the amount is 1 before the clock
    // has moved.
    state.setKind(SetupStatusKind::running);
    EXPECT_EQ(state.snapshot(texts).change, 1);
    withAnimation(Curve::easeInOut(0.4), [&] { state.setKind(SetupStatusKind::succeeded); });
    clock.advanceTo(fromSeconds(0.2));
    // Half of the 0.4 s ease has passed, which by symmetry is a blend of 0.5. The previous kind is
    // running, not the idle it was made with: a blend starts from the latest status.
    const auto midway = state.snapshot(texts);
    EXPECT_EQ(midway.previousKind, SetupStatusKind::running);
    EXPECT_EQ(midway.kind, SetupStatusKind::succeeded);
    EXPECT_NEAR(midway.change, 0.5, 1e-9);
}

TEST(PresenterChip, ScalesAsAWholeAndTakesItsAppsColours) {
    // At side 36 the numbers are fixed shares of the side: corner 0.26 × 36 = 9.36, glyph 18,
    // shadow radius 3.6 and offset 1.8. Doubling the side to 72 must double each of them.
    const auto small = presenterChipSnapshot(PresenterAppType::powerPoint, 36);
    EXPECT_NEAR(small.cornerRadius, 9.36, 1e-9);
    EXPECT_NEAR(small.glyphSize, 18, 1e-9);
    EXPECT_NEAR(small.shadowRadius, 3.6, 1e-9);
    EXPECT_NEAR(small.shadowOffsetY, 1.8, 1e-9);
    const auto large = presenterChipSnapshot(PresenterAppType::powerPoint, 72);
    EXPECT_NEAR(large.cornerRadius, 2 * small.cornerRadius, 1e-9);
    EXPECT_NEAR(large.glyphSize, 2 * small.glyphSize, 1e-9);
    EXPECT_NEAR(large.shadowRadius, 2 * small.shadowRadius, 1e-9);
    EXPECT_NEAR(large.shadowOffsetY, 2 * small.shadowOffsetY, 1e-9);

    struct Row {
        PresenterAppType app;
        const char* glyph;
        QColor bottom;
    };
    for (const auto& row : {Row{PresenterAppType::powerPoint, "P", srgb(0.80, 0.23, 0.12)},
                            Row{PresenterAppType::keynote, "K", srgb(0.10, 0.46, 0.95)},
                            Row{PresenterAppType::googleSlides, "G", srgb(0.94, 0.62, 0.08)}}) {
        const auto chip = presenterChipSnapshot(row.app, 26);
        EXPECT_EQ(chip.glyph, row.glyph);
        // Index 1 is the lower gradient colour, the same one the shadow is made from at 0.3
        // opacity.
        EXPECT_EQ(presenterChipGradientColors(row.app)[1], row.bottom);
        EXPECT_EQ(chip.shadowColor, withOpacity(row.bottom, 0.3));  // Keynote casts a blue shadow
    }
}

TEST(StepBadge, BothStatesAndItsOwnSpringOnAnUnanimatedChange) {
    ManualGuideClock clock;
    StepBadgeState badge(clock, false);
    EXPECT_EQ(badge.snapshot(3).number, 3);
    EXPECT_EQ(badge.snapshot(3).completeAmount, 0);
    // The disc colour depends on the complete amount: 0 gives the faint secondary colour, 1 the
    // full green. The green is compared as packed rgba, which leaves aside how each QColor stores
    // its channels.
    EXPECT_EQ(stepBadgeDiscColor(0, kLight), withOpacity(kLight.colors().secondary, 0.16));
    EXPECT_EQ(stepBadgeDiscColor(1, kDark).rgba(), kDark.colors().green.rgba());

    // Made without animation (and inside another one), the change still rides the badge's spring.
    withAnimation(Curve::linear(5), [&] { badge.setComplete(true); });
    const Curve spring = StepBadgeState::spring();
    for (double t : {0.05, 0.1, 0.2}) {
        clock.advanceTo(fromSeconds(t));
        // The spring's displacement is the distance still to go, falling from 1 at rest towards 0,
        // so the amount reached is one minus it.
        EXPECT_NEAR(badge.snapshot(3).completeAmount, 1 - spring.springDisplacement(1, 0, t), 1e-9);
    }
    clock.advanceTo(fromSeconds(1));
    // Exact equality: after a second the motion has settled on its target and is no longer just
    // close to it.
    EXPECT_EQ(badge.snapshot(3).completeAmount, 1);
    EXPECT_TRUE(badge.isComplete());
}

TEST(FileAccessSteps, RowsNumberedFromOneWithDividersBetween) {
    test::qtApp();
    // No steps means no rows and no height, not even padding.
    EXPECT_TRUE(layoutFileAccessSteps({}, 400).rows.empty());
    EXPECT_EQ(layoutFileAccessSteps({}, 400).size.height(), 0);

    const auto one = layoutFileAccessSteps({"Open the folder"}, 400);
    ASSERT_EQ(one.rows.size(), 1u);
    EXPECT_EQ(one.rows[0].number, 1);
    EXPECT_FALSE(one.rows[0].dividerAbove);
    // A single line of text is lower than the badge, so the badge and the padding above and below
    // it decide the row's height.
    EXPECT_EQ(one.size.height(), kStepBadgeSide + 2 * GuideStepRowMetrics::kVerticalPadding);
    EXPECT_EQ(one.rows[0].textRect.left(), 52);  // 14 padding, 26 badge, 12 gap

    // The third step is 400 letters without a space, far too wide for one line at width 400, while
    // the first two stay on one line.
    const auto three = layoutFileAccessSteps({"One", "Two", QString(400, 'w')}, 400);
    ASSERT_EQ(three.rows.size(), 3u);
    std::vector<int> numbers;
    std::vector<bool> dividers;
    for (const auto& row : three.rows) {
        numbers.push_back(row.number);
        dividers.push_back(row.dividerAbove);
    }
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3}));
    // A divider belongs to the row beneath it, so the first row has none and three rows have two.
    EXPECT_EQ(dividers, (std::vector<bool>{false, true, true}));
    // A long step wraps and makes its row taller; its badge stays centred on it.
    EXPECT_GT(three.rows[2].rect.height(), three.rows[1].rect.height());
    EXPECT_EQ(three.rows[2].badgeCenter.y(), three.rows[2].rect.center().y());
}

TEST(GuideHeader, WrapsLongTextsIntoATallerHeader) {
    test::qtApp();
    const auto shortHeader = guideHeaderSnapshot("Title", "A line.");
    // Eight repeats make 256 characters, which need several lines at 16 pixels in a width of 400,
    // while the short description fits on one.
    const auto longHeader = guideHeaderSnapshot("Title", QString("A long description of the step. ").repeated(8));
    EXPECT_GT(guideHeaderHeight(longHeader, 400), guideHeaderHeight(shortHeader, 400));
    EXPECT_EQ(shortHeader.titleFont.pixelSize(), 30);
    EXPECT_EQ(shortHeader.descriptionFont.pixelSize(), 16);
}

}  // namespace
}  // namespace vt
