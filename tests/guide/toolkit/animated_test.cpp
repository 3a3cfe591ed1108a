/*
 * Checks how an animated value moves between targets: retargeting in mid-flight, plain sets,
 * transactions, repeats, and interpolation of colours and points. Each test starts a motion on a
 * manual clock, moves the clock to a chosen moment and compares the value with one worked out from
 * the curve. Time stands still between clock calls, so reads just before and just after a retarget
 * belong to the same instant and show whether the value jumped.
 */
#include "guide/toolkit/animated.h"

#include <gtest/gtest.h>

#include "support/manual_guide_clock.h"

namespace vt {
namespace {

using namespace std::chrono_literals;
using test::ManualGuideClock;

// Seconds on the clock's own scale, which the tests count from zero: a motion begun before the
// first advance has run for 0.15 s at at(0.15).
GuideClock::Duration at(Seconds s) { return fromSeconds(s); }

TEST(Animated, SpringRetargetKeepsValueAndVelocityContinuous) {
    ManualGuideClock clock;
    Animated<double> x(clock, 0);
    x.animate(100, Curve::spring(0.5, 0.8));
    clock.advanceTo(at(0.15));
    const double before = x.value();
    const double velocityBefore = x.velocityAt(clock.now())[0];
    ASSERT_GT(velocityBefore, 0);

    // The new spring has another target, response and damping, yet must take over both the
    // position and the speed of the old one at this instant.
    x.animate(-40, Curve::spring(0.3, 1.0));
    EXPECT_NEAR(x.value(), before, 1e-9);
    EXPECT_NEAR(x.velocityAt(clock.now())[0], velocityBefore, 1e-6);
    // It is still carried forward a little by its velocity before it turns.
    EXPECT_GT(x.valueAt(at(0.16)), before);
    clock.advanceTo(at(5));
    EXPECT_EQ(x.value(), -40);
    EXPECT_FALSE(x.isAnimating());
}

TEST(Animated, TimingRetargetAddsOnTopSoTheValueNeverJumps) {
    ManualGuideClock clock;
    Animated<double> x(clock, 0);
    x.animate(1, Curve::easeInOut(1));
    clock.advanceTo(at(0.5));
    const double before = x.value();
    EXPECT_NEAR(before, 0.5, 1e-9);
    const double velocityBefore = x.velocityAt(clock.now())[0];

    x.animate(0, Curve::easeInOut(1));
    EXPECT_NEAR(x.value(), before, 1e-12);
    // Ease-in-out starts at rest, so the running motion's velocity is all there is.
    EXPECT_NEAR(x.velocityAt(clock.now())[0], velocityBefore, 1e-9);
    // The second motion began at 0.5 s and lasts 1 s, so it ends here; the first ended at 1 s.
    // With both done, just the new target is left.
    clock.advanceTo(at(1.5));
    EXPECT_NEAR(x.value(), 0, 1e-12);
    EXPECT_FALSE(x.isAnimating());
}

TEST(Animated, SettingTheRunningTargetAgainKeepsItRunningAndAPlainSetJumps) {
    ManualGuideClock clock;
    Animated<double> pulse(clock, 1);
    playOnePulse(pulse);
    EXPECT_EQ(pulse.value(), 0);
    clock.advanceTo(at(0.3));
    const double midway = pulse.value();
    EXPECT_GT(midway, 0);
    EXPECT_LT(midway, 1);

    // Without animation and with another curve: same target, nothing changes.
    pulse.set(1);
    pulse.animate(1, Curve::spring(0.2, 1));
    EXPECT_EQ(pulse.value(), midway);
    EXPECT_TRUE(pulse.isAnimating());
    clock.advanceTo(at(0.6));
    // The pulse runs from 0 to 1, so its value equals the curve's progress. Measuring 0.6 s from
    // the start shows that the repeated target at 0.3 s did not restart the motion.
    EXPECT_NEAR(pulse.value(), Curve::easeOut(0.9).progress(0.6), 1e-12);

    // Unlike the set(1) above, this differs from the running target, so it stops the motion and
    // takes effect at once.
    pulse.set(0.25);
    EXPECT_EQ(pulse.value(), 0.25);
    EXPECT_FALSE(pulse.isAnimating());
}

TEST(Animated, FollowTakesTheTransactionCurveOrJumps) {
    ManualGuideClock clock;
    Animated<double> opacity(clock, 0);
    opacity.follow(1);
    EXPECT_EQ(opacity.value(), 1);

    withAnimation(Curve::linear(1), [&] {
        opacity.follow(0);
        // An inner transaction without animation wins inside it.
        Animated<double> inner(clock, 0);
        withoutAnimation([&] { inner.follow(5); });
        EXPECT_EQ(inner.value(), 5);
    });
    // The transaction ends with the call, but the motion begun inside it keeps running: a quarter
    // of the way from 1 to 0 gives 0.75.
    EXPECT_FALSE(Transaction::current());
    clock.advanceTo(at(0.25));
    EXPECT_NEAR(opacity.value(), 0.75, 1e-12);
}

TEST(Animated, ColoursTravelPremultipliedAndPointsPerAxis) {
    ManualGuideClock clock;
    Animated<QColor> colour(clock, QColor(255, 255, 255, 0));
    colour.animate(QColor(255, 0, 0), Curve::linear(1));
    clock.advanceTo(at(0.5));
    // Halfway, the premultiplied red and alpha are both 0.5 and green is 0, which divides back to
    // full red. Blending the plain channels would leave green at about 0.5.
    const QColor half = colour.value();
    // From clear white to red the hue is red all the way (no grey from the clear colour's black).
    EXPECT_NEAR(half.alphaF(), 0.5, 0.01);
    EXPECT_NEAR(half.redF(), 1.0, 0.01);
    EXPECT_NEAR(half.greenF(), 0.0, 0.01);

    Animated<QPointF> point(clock, QPointF(150, 112));
    point.animate(QPointF(0, 0), Curve::easeInOut(1.1));
    // The clock already stood at 0.5 s when the point set off, so this is 0.55 s into its 1.1 s,
    // where the symmetric ease is halfway on both axes.
    clock.advanceTo(at(0.5 + 0.55));
    EXPECT_NEAR(point.value().x(), 75, 1e-6);
    EXPECT_NEAR(point.value().y(), 56, 1e-6);
}

TEST(Animated, RepeatForeverSpreadsAgainAndAgainUntilSetBack) {
    ManualGuideClock clock;
    Animated<double> scale(clock, 1);
    scale.animate(2, Curve::easeOut(2.6).repeatForever().delayed(0.85));
    clock.advanceTo(at(0.5));
    EXPECT_EQ(scale.value(), 1);  // waiting out its delay at the start
    clock.advanceTo(at(0.85 + 2.59));
    EXPECT_GT(scale.value(), 1.99);
    // The first cycle ends at 0.85 + 2.6 = 3.45 s. At 3.44 s the value is almost 2, and at 3.46 s
    // it is back near 1; the delay is not waited out again.
    clock.advanceTo(at(0.85 + 2.6 + 0.01));
    EXPECT_LT(scale.value(), 1.05);
    clock.advanceTo(at(100));
    EXPECT_TRUE(scale.isAnimating());
    scale.set(1);
    EXPECT_EQ(scale.value(), 1);
    EXPECT_FALSE(scale.isAnimating());
}

TEST(Animated, OnePressGoesDownAndComesBack) {
    ManualGuideClock clock;
    Animated<double> pressed(clock, 0);
    pressDown(pressed);
    clock.advanceTo(at(kPressDownDuration));
    EXPECT_EQ(pressed.value(), 1);
    pressUp(pressed);
    clock.advanceBy(fromSeconds(kPressUpDuration / 2));
    EXPECT_GT(pressed.value(), 0);
    EXPECT_LT(pressed.value(), 1);
    // With the half already passed, this goes beyond the end of the release, so the value must
    // rest at exactly 0.
    clock.advanceBy(fromSeconds(kPressUpDuration));
    EXPECT_EQ(pressed.value(), 0);
}

}  // namespace
}  // namespace vt
