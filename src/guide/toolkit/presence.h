#pragma once

#include <QPointF>
#include <QSizeF>
#include <memory>
#include <optional>
#include <vector>

#include "guide/toolkit/animated.h"

namespace vt {

// The edges an item can move in from or out to; leading is the left edge
// (the guide is laid out left to right).
enum class GuideEdge { Leading, Trailing, Top, Bottom };

// How an item looks at a point of its insertion or removal, to be applied
// about the item's own rectangle: opacity, a scale about an anchor (a fraction
// of the item's size, the centre by default), and an offset made of points
// plus fractions of the item's own size (a move from an edge travels by the
// item's extent).
struct TransitionEffect {
    double opacity = 1;
    double scale = 1;
    QPointF scaleAnchor{0.5, 0.5};
    QPointF offset;          // points
    QPointF extentFraction;  // times the item's width and height

    QPointF offsetFor(const QSizeF& extent) const {
        return offset + QPointF(extentFraction.x() * extent.width(), extentFraction.y() * extent.height());
    }
    bool isIdentity() const { return opacity == 1 && scale == 1 && offset.isNull() && extentFraction.isNull(); }
};

// An insertion and removal transition: a combination of a fade, a scale from a
// factor, an offset and a move from an edge, the same both ways or an
// asymmetric pair. The reduce-motion form of any transition is a plain fade.
class Transition {
public:
    static Transition identity() { return {}; }
    static Transition opacity() {
        Transition t;
        t.in_.fades = t.out_.fades = true;
        return t;
    }
    static Transition scale(double from, QPointF anchor = {0.5, 0.5}) {
        Transition t;
        t.in_.scaleFrom = t.out_.scaleFrom = from;
        t.in_.anchor = t.out_.anchor = anchor;
        return t;
    }
    static Transition offset(QPointF by) {
        Transition t;
        t.in_.offset = t.out_.offset = by;
        return t;
    }
    static Transition move(GuideEdge edge) {
        Transition t;
        t.in_.extent = t.out_.extent = edgeVector(edge);
        return t;
    }
    static Transition asymmetric(const Transition& insertion, const Transition& removal) {
        Transition t;
        t.in_ = insertion.in_;
        t.out_ = removal.out_;
        return t;
    }
    // Both transitions at once (a fade with a scale, a move with a fade).
    Transition combined(const Transition& other) const {
        Transition t = *this;
        t.in_.merge(other.in_);
        t.out_.merge(other.out_);
        return t;
    }
    // Under reduce motion every transition of the guide is a fade.
    Transition reducedMotion(bool reduceMotion) const { return reduceMotion ? opacity() : *this; }

    // The look at `presence` (0 absent, 1 fully there; it may overshoot with a
    // spring), on the way in or on the way out.
    TransitionEffect effect(double presence, bool removing) const {
        const Side& side = removing ? out_ : in_;
        const double away = 1 - presence;
        TransitionEffect e;
        e.opacity = side.fades ? std::clamp(presence, 0.0, 1.0) : 1.0;
        e.scale = 1 - (1 - side.scaleFrom) * away;
        e.scaleAnchor = side.anchor;
        e.offset = side.offset * away;
        e.extentFraction = side.extent * away;
        return e;
    }

    bool operator==(const Transition&) const = default;

private:
    struct Side {
        bool fades = false;
        double scaleFrom = 1;
        QPointF anchor{0.5, 0.5};
        QPointF offset;
        QPointF extent;
        void merge(const Side& o) {
            fades = fades || o.fades;
            if (o.scaleFrom != 1) {
                scaleFrom = o.scaleFrom;
                anchor = o.anchor;
            }
            offset += o.offset;
            extent += o.extent;
        }
        bool operator==(const Side&) const = default;
    };
    static QPointF edgeVector(GuideEdge edge) {
        switch (edge) {
            case GuideEdge::Leading: return {-1, 0};
            case GuideEdge::Trailing: return {1, 0};
            case GuideEdge::Top: return {0, -1};
            case GuideEdge::Bottom: return {0, 1};
        }
        return {};
    }
    Side in_, out_;
};

// A place on screen that shows one item at a time and keeps an outgoing item
// until its removal transition has ended. Insertions and removals travel with
// the current Transaction's curve (withAnimation); without one they are
// immediate. Items are whatever the caller draws (a scene object, a phase
// value); the caller decides when an item is new (another identity) and calls
// show() only then.
template <class Item>
class PresenceSlot {
public:
    struct Shown {
        Item* item;
        TransitionEffect effect;
        bool removing;
    };

    explicit PresenceSlot(const GuideClock& clock) : clock_(&clock) {}

    // Makes `item` the current one, inserted with `transition`; the current
    // item, if any, leaves with the removal side of its own transition.
    void show(Item item, Transition transition) {
        removeCurrent();
        auto entry = std::make_unique<Entry>(Entry{std::move(item), transition, Animated<double>(*clock_, 0), false});
        entry->presence.follow(1);
        entries_.push_back(std::move(entry));
    }
    // The current item leaves.
    void clear() {
        removeCurrent();
        prune();
    }
    // The transition the current item will leave with (a scene's transition
    // depends on values that may change while it shows).
    void setCurrentTransition(Transition transition) {
        if (auto* entry = currentEntry()) entry->transition = transition;
    }

    Item* current() {
        auto* entry = currentEntry();
        return entry ? &entry->item : nullptr;
    }
    // Every item on screen at now(), bottom to top (outgoing items first), with
    // its look. Drops outgoing items whose removal has ended.
    std::vector<Shown> shown() {
        prune();
        std::vector<Shown> out;
        const auto now = clock_->now();
        for (auto& entry : entries_)
            out.push_back({&entry->item, entry->transition.effect(entry->presence.valueAt(now), entry->removing),
                           entry->removing});
        return out;
    }
    std::size_t size() {
        prune();
        return entries_.size();
    }
    // Whether an insertion or removal is under way.
    bool isAnimating() {
        prune();
        for (const auto& entry : entries_)
            if (entry->removing || entry->presence.isAnimating()) return true;
        return false;
    }

private:
    struct Entry {
        Item item;
        Transition transition;
        Animated<double> presence;
        bool removing;
    };
    Entry* currentEntry() {
        if (entries_.empty() || entries_.back()->removing) return nullptr;
        return entries_.back().get();
    }
    void removeCurrent() {
        if (auto* entry = currentEntry()) {
            entry->removing = true;
            entry->presence.follow(0);
        }
    }
    void prune() {
        std::erase_if(entries_, [](const auto& e) { return e->removing && !e->presence.isAnimating(); });
    }

    const GuideClock* clock_;
    std::vector<std::unique_ptr<Entry>> entries_;
};

}  // namespace vt
