#pragma once

#include <QColor>
#include <QPointF>
#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "guide/model/guide_clock.h"
#include "guide/toolkit/curve.h"

namespace vt {

// How a type is animated: as a fixed-size vector of doubles.
template <class T>
struct AnimatableTraits;

template <>
struct AnimatableTraits<double> {
    static constexpr std::size_t size = 1;
    using Vector = std::array<double, 1>;
    static Vector toVector(double v) { return {v}; }
    static double fromVector(const Vector& v) { return v[0]; }
};

template <>
struct AnimatableTraits<QPointF> {
    static constexpr std::size_t size = 2;
    using Vector = std::array<double, 2>;
    static Vector toVector(const QPointF& p) { return {p.x(), p.y()}; }
    static QPointF fromVector(const Vector& v) { return {v[0], v[1]}; }
};

// Colours travel as premultiplied sRGB components, so a fade from a clear
// colour does not pass through grey.
template <>
struct AnimatableTraits<QColor> {
    static constexpr std::size_t size = 4;
    using Vector = std::array<double, 4>;
    static Vector toVector(const QColor& c) {
        const QColor rgb = c.toRgb();
        const double a = rgb.alphaF();
        return {rgb.redF() * a, rgb.greenF() * a, rgb.blueF() * a, a};
    }
    static QColor fromVector(const Vector& v) {
        const double a = std::clamp(v[3], 0.0, 1.0);
        if (a <= 0) return QColor::fromRgbF(0, 0, 0, 0);
        auto channel = [a](double c) { return static_cast<float>(std::clamp(c / a, 0.0, 1.0)); };
        return QColor::fromRgbF(channel(v[0]), channel(v[1]), channel(v[2]), static_cast<float>(a));
    }
};

// The animation that plain state changes carry right now: a scene makes its
// changes inside a Transaction (or withAnimation), and every Animated value
// that follows a new target in it travels with that curve, or jumps when the
// transaction has none. Transactions nest; the innermost one counts. Outside
// every transaction changes jump. Main thread only.
class Transaction {
public:
    explicit Transaction(std::optional<Curve> curve);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // The curve of the innermost open transaction; none outside all of them.
    static std::optional<Curve> current();

private:
    std::optional<Curve> curve_;
    const Transaction* outer_;
};

template <class Body>
void withAnimation(std::optional<Curve> curve, Body&& body) {
    Transaction transaction(std::move(curve));
    body();
}

template <class Body>
void withoutAnimation(Body&& body) {
    Transaction transaction(std::nullopt);
    body();
}

// A value that moves to its targets over the guide clock. The value at any
// instant is a closed form of the clock's time (valueAt), so painting reads it
// at now() and tests read it anywhere.
//
// Changing the target:
//   - animate(target, curve): a spring starts from the current value and
//     velocity; a timing curve is added on top of what is already running (the
//     old motion finishes underneath), so value and velocity stay continuous;
//   - set(target): jumps, dropping every running motion;
//   - follow(target): animate with the current Transaction's curve (set when
//     there is none), for values derived from a scene's plain state;
//   - a target equal to the current target changes nothing, whatever the curve:
//     a running motion keeps running (as a state assignment of the same value
//     would).
template <class T>
class Animated {
public:
    using Traits = AnimatableTraits<T>;
    using Vector = typename Traits::Vector;

    Animated(const GuideClock& clock, T initial) : clock_(&clock), target_(std::move(initial)) {}

    const T& target() const { return target_; }
    T value() const { return valueAt(clock_->now()); }
    T valueAt(GuideClock::Duration at) const { return Traits::fromVector(vectorAt(at)); }
    Vector velocityAt(GuideClock::Duration at) const {
        Vector velocity{};
        for (const auto& segment : segments_) add(velocity, segment.velocity(at));
        return velocity;
    }

    void set(T target) { animate(std::move(target), std::nullopt); }
    void follow(T target) { animate(std::move(target), Transaction::current()); }
    void animate(T target, std::optional<Curve> curve) {
        if (target == target_) return;
        const auto now = clock_->now();
        std::erase_if(segments_, [now](const Segment& s) { return s.isOverAt(now); });
        const Vector to = Traits::toVector(target);
        if (!curve) {
            segments_.clear();
        } else if (curve->isSpring()) {
            // Everything running folds into one spring from here.
            Vector offset = vectorAt(now);
            subtract(offset, to);
            const Vector velocity = velocityAt(now);
            segments_.clear();
            segments_.push_back(Segment::spring(*curve, now, offset, velocity));
        } else {
            Vector offset = Traits::toVector(target_);
            subtract(offset, to);
            segments_.push_back(Segment::timing(*curve, now, offset));
        }
        target_ = std::move(target);
    }

    // Whether the value still moves at `at` (a repeating motion always does).
    bool isAnimatingAt(GuideClock::Duration at) const {
        return std::any_of(segments_.begin(), segments_.end(), [at](const Segment& s) { return !s.isOverAt(at); });
    }
    bool isAnimating() const { return isAnimatingAt(clock_->now()); }

private:
    // One running motion: an offset from the target that decays to zero.
    struct Segment {
        Curve curve;
        GuideClock::Duration start;
        Vector offset;                            // at the start
        Vector velocity0;                         // springs: at the start
        std::optional<GuideClock::Duration> end;  // none: repeats forever

        static Segment timing(const Curve& curve, GuideClock::Duration start, const Vector& offset) {
            std::optional<GuideClock::Duration> end;
            if (auto seconds = curve.timingEnd()) end = start + fromSeconds(*seconds);
            return {curve, start, offset, Vector{}, end};
        }
        static Segment spring(const Curve& curve, GuideClock::Duration start, const Vector& offset,
                              const Vector& velocity) {
            Seconds settle = 0;
            for (std::size_t i = 0; i < Traits::size; ++i)
                settle = std::max(settle, curve.springSettleTime(offset[i], velocity[i]));
            return {curve, start, offset, velocity, start + fromSeconds(settle)};
        }
        bool isOverAt(GuideClock::Duration at) const { return end && at >= *end; }
        Vector offsetAt(GuideClock::Duration at) const {
            Vector out{};
            if (isOverAt(at)) return out;
            const Seconds t = toSeconds(std::max(at - start, GuideClock::Duration::zero()));
            if (curve.isSpring()) {
                for (std::size_t i = 0; i < Traits::size; ++i)
                    out[i] = curve.springDisplacement(offset[i], velocity0[i], t);
            } else {
                const double remaining = 1 - curve.progress(t);
                for (std::size_t i = 0; i < Traits::size; ++i) out[i] = offset[i] * remaining;
            }
            return out;
        }
        Vector velocity(GuideClock::Duration at) const {
            Vector out{};
            if (isOverAt(at) || at < start) return out;
            const Seconds t = toSeconds(at - start);
            if (curve.isSpring()) {
                for (std::size_t i = 0; i < Traits::size; ++i)
                    out[i] = curve.springVelocity(offset[i], velocity0[i], t);
            } else {
                const double rate = -curve.progressVelocity(t);
                for (std::size_t i = 0; i < Traits::size; ++i) out[i] = offset[i] * rate;
            }
            return out;
        }
    };

    static void add(Vector& a, const Vector& b) {
        for (std::size_t i = 0; i < Traits::size; ++i) a[i] += b[i];
    }
    static void subtract(Vector& a, const Vector& b) {
        for (std::size_t i = 0; i < Traits::size; ++i) a[i] -= b[i];
    }
    Vector vectorAt(GuideClock::Duration at) const {
        Vector v = Traits::toVector(target_);
        for (const auto& segment : segments_) add(v, segment.offsetAt(at));
        return v;
    }

    const GuideClock* clock_;
    T target_;
    std::vector<Segment> segments_;
};

// A boolean scene state drawn as a 0…1 amount (a press, a selection): the
// amount follows the flag with the transaction's curve.
inline double amountFor(bool flag) { return flag ? 1.0 : 0.0; }

// One pulse of a mock button's ring: the pulse rests at 1 (ring invisible); a
// pulse puts it to 0 without animation and lets it rise back to 1 on an
// ease-out, so one ring grows from the button and fades.
inline constexpr Seconds kOnePulseDuration = 0.9;
inline void playOnePulse(Animated<double>& pulse, Seconds duration = kOnePulseDuration) {
    pulse.set(0);
    pulse.animate(1, Curve::easeOut(duration));
}

// One press of a mock button: its press amount goes to 1 on a short ease-in,
// and, after the hold (a wait in the scene's script), back to 0 on a short
// ease-out.
inline constexpr Seconds kPressDownDuration = 0.12;
inline constexpr Seconds kPressUpDuration = 0.2;
inline void pressDown(Animated<double>& pressed, Seconds duration = kPressDownDuration) {
    pressed.animate(1, Curve::easeIn(duration));
}
inline void pressUp(Animated<double>& pressed, Seconds duration = kPressUpDuration) {
    pressed.animate(0, Curve::easeOut(duration));
}

}  // namespace vt
