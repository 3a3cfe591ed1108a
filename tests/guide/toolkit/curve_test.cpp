#include "guide/toolkit/curve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace vt {
namespace {

constexpr double kTau = 2 * std::numbers::pi;

struct SpringCase {
    double response;
    double damping;
};

class SpringClosedForm : public ::testing::TestWithParam<SpringCase> {};

// The spring from rest at displacement 1, against the textbook solution of
// x'' + 2ζω x' + ω² x = 0, at fractions of the response.
TEST_P(SpringClosedForm, MatchesTheDampedOscillatorAtFractionsOfTheResponse) {
    const auto [response, zeta] = GetParam();
    const Curve spring = Curve::spring(response, zeta);
    const double omega = kTau / response;
    for (double fraction : {0.0, 0.1, 0.25, 0.5, 0.75, 1.0, 1.5, 2.0}) {
        const double t = fraction * response;
        double expected;
        if (zeta == 1) {
            expected = (1 + omega * t) * std::exp(-omega * t);
        } else {
            const double wd = omega * std::sqrt(1 - zeta * zeta);
            expected = std::exp(-zeta * omega * t) * (std::cos(wd * t) + zeta * omega / wd * std::sin(wd * t));
        }
        EXPECT_NEAR(spring.springDisplacement(1, 0, t), expected, 1e-9) << "fraction " << fraction;
        // The velocity is the displacement's derivative.
        const double h = 1e-6;
        const double numeric = (spring.springDisplacement(1, 0, t + h) - spring.springDisplacement(1, 0, t)) / h;
        EXPECT_NEAR(spring.springVelocity(1, 0, t), numeric, 1e-3) << "fraction " << fraction;
    }
}

INSTANTIATE_TEST_SUITE_P(Springs, SpringClosedForm,
                         ::testing::Values(SpringCase{0.25, 1.0}, SpringCase{0.5, 1.0}, SpringCase{0.4, 0.7},
                                           SpringCase{0.4, 0.75}, SpringCase{0.5, 0.8}, SpringCase{0.35, 0.8}));

TEST(SpringCurve, OvershootsOnlyBelowCriticalDamping) {
    auto lowest = [](const Curve& c) {
        double minimum = 1;
        for (double t = 0; t < 3; t += 0.001) minimum = std::min(minimum, c.springDisplacement(1, 0, t));
        return minimum;
    };
    EXPECT_GE(lowest(Curve::spring(0.5, 1.0)), -1e-12);
    EXPECT_GE(lowest(Curve::spring(0.5, 1.4)), -1e-12);
    // The first overshoot of an under-damped spring: exp(-ζπ/√(1-ζ²)).
    const double zeta = 0.7;
    EXPECT_NEAR(lowest(Curve::spring(0.4, zeta)), -std::exp(-zeta * std::numbers::pi / std::sqrt(1 - zeta * zeta)),
                1e-4);
}

TEST(SpringCurve, SettlesWithinTheToleranceAndStaysThere) {
    for (double zeta : {0.7, 1.0, 1.3}) {
        const Curve c = Curve::spring(0.45, zeta);
        // A start with velocity against the displacement, the hardest case for an envelope.
        const double settle = c.springSettleTime(1, -20);
        EXPECT_GT(settle, 0.1);
        EXPECT_LT(settle, 3.0);
        for (double t = settle; t < settle + 2; t += 0.01)
            EXPECT_LE(std::abs(c.springDisplacement(1, -20, t)), 1e-3 * 20 / (kTau / 0.45) + 1e-3) << zeta;
    }
    EXPECT_EQ(Curve::spring(0.5, 1).springSettleTime(0, 0), 0);
    // Starting at rest on the target but moving: it still takes time.
    EXPECT_GT(Curve::spring(0.5, 1).springSettleTime(0, 3), 0.1);
}

struct BezierCase {
    const char* name;
    Curve curve;
    double x1, y1, x2, y2;
};

TEST(BezierEases, MatchTheirCubicsAtSamplePointsAreMonotonicAndEndAtOne) {
    const BezierCase cases[] = {{"easeIn", Curve::easeIn(1), 0.42, 0, 1, 1},
                                {"easeOut", Curve::easeOut(1), 0, 0, 0.58, 1},
                                {"easeInOut", Curve::easeInOut(1), 0.42, 0, 0.58, 1}};
    for (const auto& c : cases) {
        // Points on the cubic found from its parameter: (x(s), y(s)) must map x to y.
        for (double s : {0.1, 0.3, 0.5, 0.7, 0.9}) {
            const double r = 1 - s;
            const double x = 3 * r * r * s * c.x1 + 3 * r * s * s * c.x2 + s * s * s;
            const double y = 3 * r * r * s * c.y1 + 3 * r * s * s * c.y2 + s * s * s;
            EXPECT_NEAR(c.curve.ease(x), y, 1e-6) << c.name << " s=" << s;
        }
        double previous = 0;
        for (double u = 0; u <= 1.0001; u += 0.01) {
            const double y = c.curve.ease(u);
            EXPECT_GE(y, previous - 1e-12) << c.name;
            previous = y;
        }
        EXPECT_EQ(c.curve.ease(0), 0) << c.name;
        EXPECT_EQ(c.curve.ease(1), 1) << c.name;
        EXPECT_EQ(c.curve.progress(1.0), 1) << c.name;
        EXPECT_EQ(c.curve.progress(5.0), 1) << c.name;
    }
    // The well-known midpoint of ease-in-out, by symmetry.
    EXPECT_NEAR(Curve::easeInOut(1).ease(0.5), 0.5, 1e-9);
    // Ease-out is ahead of linear, ease-in behind it.
    EXPECT_GT(Curve::easeOut(1).ease(0.3), 0.3);
    EXPECT_LT(Curve::easeIn(1).ease(0.3), 0.3);
}

TEST(TimingCurve, DelayHoldsTheStartAndRepeatJumpsBack) {
    const Curve ring = Curve::easeOut(2.6).repeatForever().delayed(0.85);
    EXPECT_EQ(ring.progress(0.5), 0);
    EXPECT_EQ(ring.progress(0.85), 0);
    EXPECT_NEAR(ring.progress(0.85 + 1.3), Curve::easeOut(2.6).progress(1.3), 1e-12);
    // Just before the end of a cycle the ring is nearly spread; then it starts again.
    EXPECT_GT(ring.progress(0.85 + 2.599), 0.99);
    EXPECT_LT(ring.progress(0.85 + 2.6 + 0.001), 0.01);
    EXPECT_FALSE(ring.timingEnd());

    const Curve swing = Curve::linear(1).repeatForever(true);
    EXPECT_NEAR(swing.progress(0.25), 0.25, 1e-12);
    EXPECT_NEAR(swing.progress(1.25), 0.75, 1e-12);
    EXPECT_LT(swing.progressVelocity(1.25), 0);

    EXPECT_EQ(*Curve::easeIn(0.12).delayed(0.5).timingEnd(), 0.62);
}

}  // namespace
}  // namespace vt
