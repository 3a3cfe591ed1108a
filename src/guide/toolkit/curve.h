#pragma once

#include <chrono>
#include <optional>

#include "guide/model/guide_clock.h"

namespace vt {

// Seconds as a double: the unit every curve of the guide is written in.
using Seconds = double;

inline Seconds toSeconds(GuideClock::Duration d) { return std::chrono::duration<double>(d).count(); }
inline GuideClock::Duration fromSeconds(Seconds s) {
    return std::chrono::duration_cast<GuideClock::Duration>(std::chrono::duration<double>(s));
}

// How a value travels to a new target: a spring (by response and damping
// fraction) or a timing curve over a duration (linear or one of the three cubic
// Bézier eases), optionally delayed and repeated forever.
//
// Everything is a closed form of the time since the change, so a value can be
// read at any instant (tests and screenshots stop the clock anywhere):
//   - a timing curve gives `progress(t)`, 0 at the start and 1 at the end;
//   - a spring gives `springDisplacement(x0, v0, t)`: the distance left to the
//     target, starting at displacement x0 with velocity v0 (it decays to 0).
class Curve {
public:
    enum class Kind { Spring, Timing };

    // A spring that, undamped, would swing once in `response` seconds
    // (stiffness (2π / response)²); dampingFraction 1 is critically damped (the
    // fastest without overshoot), below 1 overshoots, above 1 creeps.
    static Curve spring(Seconds response, double dampingFraction);
    static Curve linear(Seconds duration);
    // The three standard eases, cubic Béziers with control points
    // (0.42, 0, 1, 1), (0, 0, 0.58, 1) and (0.42, 0, 0.58, 1).
    static Curve easeIn(Seconds duration);
    static Curve easeOut(Seconds duration);
    static Curve easeInOut(Seconds duration);

    // The same curve starting `seconds` after the change (the value holds its
    // start meanwhile).
    Curve delayed(Seconds seconds) const;
    // Runs the curve again and again from its start (a timing curve only; the
    // value jumps back to where it started at each repetition), or back and
    // forth when `autoreverses`. Never finishes.
    Curve repeatForever(bool autoreverses = false) const;

    Kind kind() const { return kind_; }
    bool isSpring() const { return kind_ == Kind::Spring; }
    bool repeatsForever() const { return repeats_; }
    Seconds delay() const { return delay_; }
    Seconds duration() const { return duration_; }  // timing curves
    Seconds response() const { return response_; }  // springs
    double dampingFraction() const { return damping_; }

    // Timing curves: the eased progress `t` seconds after the change, counting
    // the delay and the repetitions.
    double progress(Seconds t) const;
    // Its rate of change per second at `t`.
    double progressVelocity(Seconds t) const;
    // The eased fraction for a linear fraction u in [0, 1] (no delay, no repeat).
    double ease(double u) const;

    // Springs: displacement and velocity `t` seconds after the change, from
    // displacement x0 and velocity v0 at the change (before any delay).
    double springDisplacement(double x0, double v0, Seconds t) const;
    double springVelocity(double x0, double v0, Seconds t) const;
    // Seconds after which the spring stays within `tolerance` of its target
    // (relative to its start: max(|x0|, |v0| / ω)), delay included.
    Seconds springSettleTime(double x0, double v0, double tolerance = 1e-3) const;

    // When a change made at time 0 is over: the duration plus the delay for a
    // timing curve; never (no value) when it repeats forever. Springs depend on
    // their start and answer through springSettleTime.
    std::optional<Seconds> timingEnd() const;

    bool operator==(const Curve&) const = default;

private:
    enum class Ease { Linear, In, Out, InOut };
    Curve() = default;
    static Curve timing(Ease ease, Seconds duration);

    Kind kind_ = Kind::Timing;
    Ease ease_ = Ease::Linear;
    Seconds duration_ = 0;
    Seconds response_ = 0;
    double damping_ = 1;
    Seconds delay_ = 0;
    bool repeats_ = false;
    bool autoreverses_ = false;
};

// A cubic Bézier timing function through (0, 0), (x1, y1), (x2, y2), (1, 1):
// y for a given x, found by Newton's method with a bisection fallback.
double cubicBezierEase(double x1, double y1, double x2, double y2, double x);
double cubicBezierEaseSlope(double x1, double y1, double x2, double y2, double x);

}  // namespace vt
