/*
 * Checks how PresenceSlot swaps one item for another on the manual clock. show() makes the new
 * item current at once, while the replaced one stays in shown(), marked as removing, until its
 * transition ends. Meanwhile each of the two has its own effect of opacity, scale and offset. Only
 * a change made inside withAnimation is animated; outside it the swap is complete straight away.
 */
#include "guide/toolkit/presence.h"

#include <gtest/gtest.h>

#include <string>

#include "support/manual_guide_clock.h"

namespace vt {
namespace {

using test::ManualGuideClock;

GuideClock::Duration at(Seconds s) { return fromSeconds(s); }

// Keeps the order of shown(), where the outgoing item stands ahead of the incoming one.
std::vector<std::string> names(PresenceSlot<std::string>& slot) {
    std::vector<std::string> out;
    for (const auto& shown : slot.shown()) out.push_back(*shown.item);
    return out;
}

TEST(Presence, TheOutgoingItemLivesUntilItsRemovalEnds) {
    ManualGuideClock clock;
    PresenceSlot<std::string> slot(clock);
    const Transition fadeAndScale = Transition::opacity().combined(Transition::scale(0.98));
    slot.show("a", fadeAndScale);
    EXPECT_EQ(slot.shown().front().effect.opacity, 1);  // no transaction: no insertion

    withAnimation(Curve::easeInOut(0.4), [&] { slot.show("b", fadeAndScale); });
    clock.advanceTo(at(0.2));
    auto shown = slot.shown();
    ASSERT_EQ(names(slot), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(shown[0].removing);
    // Half of 0.4 s on a symmetrical ease is progress 0.5: "a" has faded from 1 to 0.5, "b" has
    // risen from 0 to 0.5, and the scale is midway between 1 and 0.98.
    EXPECT_NEAR(shown[0].effect.opacity, 0.5, 1e-9);
    EXPECT_NEAR(shown[0].effect.scale, 0.99, 1e-9);
    EXPECT_NEAR(shown[1].effect.opacity, 0.5, 1e-9);
    EXPECT_EQ(*slot.current(), "b");

    clock.advanceTo(at(0.399));
    EXPECT_EQ(slot.size(), 2u);
    clock.advanceTo(at(0.4));
    EXPECT_EQ(names(slot), (std::vector<std::string>{"b"}));
    EXPECT_TRUE(slot.shown().front().effect.isIdentity());
    EXPECT_FALSE(slot.isAnimating());
}

TEST(Presence, MovesFromAnEdgeByTheItemsOwnExtentAndAsymmetricPairsUseTheirOwnSide) {
    ManualGuideClock clock;
    PresenceSlot<std::string> slot(clock);
    const Transition slide =
        Transition::asymmetric(Transition::move(GuideEdge::Trailing).combined(Transition::opacity()),
                               Transition::move(GuideEdge::Leading).combined(Transition::opacity()));
    slot.show("pane", slide);
    withAnimation(Curve::linear(1), [&] { slot.show("alert", slide); });
    clock.advanceTo(at(0.25));
    const auto shown = slot.shown();
    // The extent is supplied only when the offset is asked for: at progress 0.25 the moves are
    // -0.25 * 200 = -50 and 0.75 * 200 = 150.
    const QSizeF extent(200, 100);
    // Leaving to the left, a quarter of the way; entering from the right, three quarters away.
    EXPECT_EQ(shown[0].effect.offsetFor(extent), QPointF(-50, 0));
    EXPECT_EQ(shown[1].effect.offsetFor(extent), QPointF(150, 0));
    EXPECT_NEAR(shown[1].effect.opacity, 0.25, 1e-12);
}

TEST(Presence, ReduceMotionOnlyFades) {
    ManualGuideClock clock;
    PresenceSlot<std::string> slot(clock);
    const Transition full = Transition::move(GuideEdge::Trailing).combined(Transition::scale(0.9));
    // The full transition has no opacity part, so the fade seen below comes from the reduction
    // itself, which also drops the move and the scale.
    const Transition reduced = full.reducedMotion(true);
    EXPECT_EQ(full.reducedMotion(false), full);
    slot.show("a", reduced);
    withAnimation(Curve::linear(1), [&] { slot.show("b", reduced); });
    clock.advanceTo(at(0.5));
    for (const auto& shown : slot.shown()) {
        EXPECT_NEAR(shown.effect.opacity, 0.5, 1e-12);
        EXPECT_EQ(shown.effect.scale, 1);
        EXPECT_TRUE(shown.effect.offsetFor({300, 300}).isNull());
    }
}

TEST(Presence, WithoutAnimationTheSwapIsImmediateAndClearRemoves) {
    ManualGuideClock clock;
    PresenceSlot<std::string> slot(clock);
    slot.show("a", Transition::opacity());
    slot.show("b", Transition::opacity());
    EXPECT_EQ(names(slot), (std::vector<std::string>{"b"}));
    withAnimation(Curve::spring(0.5, 1), [&] { slot.clear(); });
    // Nothing is current from the moment of the clear, although "b" is still shown until its
    // removal has run out.
    EXPECT_EQ(slot.current(), nullptr);
    EXPECT_EQ(slot.size(), 1u);
    clock.advanceTo(at(3));
    EXPECT_EQ(slot.size(), 0u);
}

}  // namespace
}  // namespace vt
