/*
 * Evaluates motion curves as pure functions of the seconds since a change, so nothing is stepped
 * from frame to frame and an instant can be read in any order. Timing curves turn time into a
 * fraction of their duration, fold in repetitions, and pass it through a Bézier solver; springs
 * use the exact solution of the damped oscillator for their damping range. Animated asks for the
 * end first (timingEnd or springSettleTime), then scales its starting offset by the progress left
 * or reads the spring's displacement. The velocity functions must stay true derivatives of the
 * value functions, because a new spring starts from the velocity they report.
 */
#include "guide/toolkit/curve.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vt {

namespace {

// Closer than this to 1, a damping fraction takes the critically damped form
// (the under-damped one divides by the vanishing damped frequency).
constexpr double kCriticalBand = 1e-6;

// One coordinate of the curve at parameter s. The end points are fixed at 0 and 1, so the first
// Bernstein term vanishes and the last is s³. With p1 = 0, p2 = 0.58 and s = 0.5 it gives 0.2175 +
// 0.125 = 0.3425.
double bezierCoordinate(double p1, double p2, double s) {
    const double r = 1 - s;
    return 3 * r * r * s * p1 + 3 * r * s * s * p2 + s * s * s;
}

// Derivative of bezierCoordinate by s, not by x; it must change together with that function.
double bezierDerivative(double p1, double p2, double s) {
    const double r = 1 - s;
    return 3 * r * r * p1 + 6 * r * s * (p2 - p1) + 3 * s * s * (1 - p2);
}

// The curve parameter s whose x is `x`.
double solveBezierParameter(double x1, double x2, double x) {
    // The eases stay near the diagonal, so x itself is a close first guess for s.
    double s = x;
    for (int i = 0; i < 8; ++i) {
        const double error = bezierCoordinate(x1, x2, s) - x;
        if (std::abs(error) < 1e-9) return s;
        const double slope = bezierDerivative(x1, x2, s);
        // Dividing by a slope this small would throw s far away, so leave the rest to bisection.
        if (std::abs(slope) < 1e-9) break;
        // The clamp keeps an overshooting step inside [0, 1], where x(s) is monotonic.
        s = std::clamp(s - error / slope, 0.0, 1.0);
    }
    // Newton stalled on a flat stretch: x(s) is monotonic, so bisect.
    double low = 0, high = 1;
    // Restart from x, because the last Newton estimate may be a poor one.
    s = x;
    for (int i = 0; i < 60; ++i) {
        const double value = bezierCoordinate(x1, x2, s);
        if (std::abs(value - x) < 1e-9) break;
        (value < x ? low : high) = s;
        s = (low + high) / 2;
    }
    return s;
}

}  // namespace

double cubicBezierEase(double x1, double y1, double x2, double y2, double x) {
    // The ends are answered exactly, without solver error, and inputs outside [0, 1] hold the end
    // values.
    if (x <= 0) return 0;
    if (x >= 1) return 1;
    return bezierCoordinate(y1, y2, solveBezierParameter(x1, x2, x));
}

// Slope dy/dx at x by the chain rule: both coordinates are differentiated by s at the solved
// parameter, then divided.
double cubicBezierEaseSlope(double x1, double y1, double x2, double y2, double x) {
    const double s = solveBezierParameter(x1, x2, std::clamp(x, 0.0, 1.0));
    const double dx = bezierDerivative(x1, x2, s);
    const double dy = bezierDerivative(y1, y2, s);
    if (std::abs(dx) < 1e-12) return dy >= 0 ? 1e6 : -1e6;
    return dy / dx;
}

Curve Curve::spring(Seconds response, double dampingFraction) {
    Curve c;
    c.kind_ = Kind::Spring;
    // A response of zero would be an infinitely stiff spring: keep it finite.
    c.response_ = std::max(response, 1e-3);
    // Negative damping would make the exponentials grow instead of decay. Zero is allowed and
    // swings without decaying.
    c.damping_ = std::max(dampingFraction, 0.0);
    return c;
}

Curve Curve::timing(Ease ease, Seconds duration) {
    Curve c;
    c.kind_ = Kind::Timing;
    c.ease_ = ease;
    // A negative duration counts as zero, which progress() treats as finished as soon as the delay
    // has passed.
    c.duration_ = std::max(duration, 0.0);
    return c;
}

Curve Curve::linear(Seconds duration) { return timing(Ease::Linear, duration); }
Curve Curve::easeIn(Seconds duration) { return timing(Ease::In, duration); }
Curve Curve::easeOut(Seconds duration) { return timing(Ease::Out, duration); }
Curve Curve::easeInOut(Seconds duration) { return timing(Ease::InOut, duration); }

// Works on a copy and replaces an earlier delay instead of adding to it: delayed(1).delayed(2)
// waits 2 seconds.
Curve Curve::delayed(Seconds seconds) const {
    Curve c = *this;
    c.delay_ = std::max(seconds, 0.0);
    return c;
}

Curve Curve::repeatForever(bool autoreverses) const {
    Curve c = *this;
    c.repeats_ = true;
    c.autoreverses_ = autoreverses;
    return c;
}

double Curve::ease(double u) const {
    u = std::clamp(u, 0.0, 1.0);
    switch (ease_) {
        case Ease::Linear: return u;
        case Ease::In: return cubicBezierEase(0.42, 0, 1, 1, u);
        case Ease::Out: return cubicBezierEase(0, 0, 0.58, 1, u);
        case Ease::InOut: return cubicBezierEase(0.42, 0, 0.58, 1, u);
    }
    return u;
}

namespace {
double easeSlope(double u, double x1, double y1, double x2, double y2) {
    return cubicBezierEaseSlope(x1, y1, x2, y2, u);
}
}  // namespace

// The delay is taken off once, before the cycles are counted, so repetitions follow each other
// without a pause. With duration 2, delay 1 and autoreverse, t = 3.5 gives 1.25 cycles: cycle 1 is
// odd, so the result is ease(0.75), on the way back.
double Curve::progress(Seconds t) const {
    t -= delay_;
    if (t <= 0) return 0;
    if (duration_ <= 0) return 1;
    if (!repeats_) return ease(t / duration_);
    const double cycles = t / duration_;
    const double whole = std::floor(cycles);
    const double u = cycles - whole;
    const bool backwards = autoreverses_ && static_cast<long long>(whole) % 2 == 1;
    return backwards ? ease(1 - u) : ease(u);
}

// Folds time into a cycle as progress() does. A backward pass mirrors u and flips the sign, and
// the division by the duration turns slope per fraction into slope per second: linear over 0.5 s
// gives 2, or -2 on the way back.
double Curve::progressVelocity(Seconds t) const {
    t -= delay_;
    if (t <= 0 || duration_ <= 0) return 0;
    double u = t / duration_;
    double sign = 1;
    if (repeats_) {
        const double whole = std::floor(u);
        u -= whole;
        if (autoreverses_ && static_cast<long long>(whole) % 2 == 1) {
            u = 1 - u;
            sign = -1;
        }
    } else if (u >= 1) {
        return 0;
    }
    double slope = 1;
    switch (ease_) {
        case Ease::Linear: slope = 1; break;
        case Ease::In: slope = easeSlope(u, 0.42, 0, 1, 1); break;
        case Ease::Out: slope = easeSlope(u, 0, 0, 0.58, 1); break;
        case Ease::InOut: slope = easeSlope(u, 0.42, 0, 0.58, 1); break;
    }
    return sign * slope / duration_;
}

double Curve::springDisplacement(double x0, double v0, Seconds t) const {
    // During the delay t stays 0, where each of the three forms below gives exactly x0.
    t = std::max(t - delay_, 0.0);
    const double omega = 2 * std::numbers::pi / response_;
    const double zeta = damping_;
    if (std::abs(zeta - 1) < kCriticalBand) return (x0 + (v0 + omega * x0) * t) * std::exp(-omega * t);
    if (zeta < 1) {
        const double omegaD = omega * std::sqrt(1 - zeta * zeta);
        // b is chosen so that the derivative at t = 0 equals v0.
        const double b = (v0 + zeta * omega * x0) / omegaD;
        return std::exp(-zeta * omega * t) * (x0 * std::cos(omegaD * t) + b * std::sin(omegaD * t));
    }
    const double root = std::sqrt(zeta * zeta - 1);
    // Above critical damping there is no swing, just two decaying exponentials, r1 the slower.
    // With damping 1.25 the rates are -0.5ω and -2ω; x0 = 3 at rest gives c1 = 4 and c2 = -1,
    // which sum to 3 with zero initial velocity.
    const double r1 = -omega * (zeta - root), r2 = -omega * (zeta + root);
    const double c2 = (v0 - r1 * x0) / (r2 - r1), c1 = x0 - c2;
    return c1 * std::exp(r1 * t) + c2 * std::exp(r2 * t);
}

double Curve::springVelocity(double x0, double v0, Seconds t) const {
    // The value is held during the delay, so its velocity is 0; v0 takes effect once the delay has
    // passed.
    if (t < delay_) return 0;
    t -= delay_;
    const double omega = 2 * std::numbers::pi / response_;
    const double zeta = damping_;
    if (std::abs(zeta - 1) < kCriticalBand) {
        const double a = v0 + omega * x0;
        return std::exp(-omega * t) * (a - omega * (x0 + a * t));
    }
    if (zeta < 1) {
        const double omegaD = omega * std::sqrt(1 - zeta * zeta);
        const double b = (v0 + zeta * omega * x0) / omegaD;
        const double c = std::cos(omegaD * t), s = std::sin(omegaD * t);
        return std::exp(-zeta * omega * t) * (-zeta * omega * (x0 * c + b * s) + omegaD * (b * c - x0 * s));
    }
    const double root = std::sqrt(zeta * zeta - 1);
    const double r1 = -omega * (zeta - root), r2 = -omega * (zeta + root);
    const double c2 = (v0 - r1 * x0) / (r2 - r1), c1 = x0 - c2;
    return c1 * r1 * std::exp(r1 * t) + c2 * r2 * std::exp(r2 * t);
}

Seconds Curve::springSettleTime(double x0, double v0, double tolerance) const {
    const double omega = 2 * std::numbers::pi / response_;
    // Dividing by ω turns the velocity into a distance, so a spring that starts on its target but
    // moving still gets a sensible tolerance.
    const double scale = std::max(std::abs(x0), std::abs(v0) / omega);
    // No offset and no velocity: nothing to settle, and a relative tolerance would be zero.
    if (scale <= 0) return delay_;
    const double zeta = damping_;
    // An envelope that bounds |displacement| and falls for good once it has
    // peaked: step past its peak until it is under the tolerance.
    auto envelope = [&](double t) {
        if (std::abs(zeta - 1) < kCriticalBand)
            return (std::abs(x0) + std::abs(v0 + omega * x0) * t) * std::exp(-omega * t);
        if (zeta < 1) {
            const double omegaD = omega * std::sqrt(1 - zeta * zeta);
            const double b = (v0 + zeta * omega * x0) / omegaD;
            return std::exp(-zeta * omega * t) * std::hypot(x0, b);
        }
        const double root = std::sqrt(zeta * zeta - 1);
        const double r1 = -omega * (zeta - root), r2 = -omega * (zeta + root);
        const double c2 = (v0 - r1 * x0) / (r2 - r1), c1 = x0 - c2;
        return std::abs(c1) * std::exp(r1 * t) + std::abs(c2) * std::exp(r2 * t);
    };
    // The search steps by 1/240 s and stops at about 120 s, which also ends it for an undamped
    // spring whose envelope never falls.
    const double limit = tolerance * scale;
    constexpr double kStep = 1.0 / 240;
    constexpr double kLongest = 120;
    double t = 0;
    while (t < kLongest && (envelope(t) > limit || envelope(t + kStep) > envelope(t))) t += kStep;
    return delay_ + t;
}

std::optional<Seconds> Curve::timingEnd() const {
    // No value tells Segment::timing to leave its end empty, so the motion never counts as over.
    if (repeats_) return std::nullopt;
    return delay_ + duration_;
}

}  // namespace vt
