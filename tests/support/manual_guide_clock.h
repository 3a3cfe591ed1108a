#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "guide/model/guide_clock.h"

namespace vt::test {

// A guide clock under the test's control: nothing runs until the test moves
// time on, and then every due callback runs in time order (equal times in
// scheduling order), each seeing now() at its own due time. While someone
// subscribes to frames, advanceTo also samples frames on the clock's frame
// grid (multiples of kFrameInterval, after the timers due at the same time)
// and one last frame at the target time itself.
class ManualGuideClock : public GuideClock {
public:
    Duration now() const override { return now_; }

    GuideTimer schedule(Duration delay, std::function<void()> work) override {
        auto state = std::make_shared<GuideTimer::State>();
        pending_.push_back({now_ + std::max(delay, Duration::zero()), nextOrder_++, state, std::move(work)});
        return GuideTimer(state);
    }

    GuideFrameSubscription subscribeFrames(std::function<void()> onFrame) override {
        auto subscriber = std::make_shared<Subscriber>(Subscriber{std::move(onFrame), true});
        subscribers_.push_back(subscriber);
        return GuideFrameSubscription(
            std::shared_ptr<void>(subscriber.get(), [subscriber](void*) { subscriber->active = false; }));
    }

    // Runs every callback due up to `t` (including those scheduled meanwhile)
    // and leaves the clock at `t`.
    void advanceTo(Duration t) {
        while (true) {
            auto due = std::min_element(pending_.begin(), pending_.end(), [](const Entry& a, const Entry& b) {
                return a.at != b.at ? a.at < b.at : a.order < b.order;
            });
            const bool framing = hasSubscribers();
            const Duration nextFrame = framing ? nextFrameTime() : Duration::max();
            const bool timerDue = due != pending_.end() && due->at <= t;
            if (timerDue && due->at <= nextFrame) {
                Entry entry = std::move(*due);
                pending_.erase(due);
                now_ = std::max(now_, entry.at);
                if (entry.state->cancelled) continue;
                entry.state->fired = true;
                entry.work();
                continue;
            }
            if (framing && nextFrame <= t) {
                now_ = nextFrame;
                deliverFrame();
                continue;
            }
            break;
        }
        if (now_ < t) {
            now_ = t;
            if (hasSubscribers()) deliverFrame();
        }
    }
    void advanceBy(Duration by) { advanceTo(now_ + by); }

    // Callbacks scheduled and neither run nor cancelled.
    std::size_t pendingCount() const {
        return std::count_if(pending_.begin(), pending_.end(), [](const Entry& e) { return !e.state->cancelled; });
    }
    // Live frame subscriptions, and the frames delivered so far.
    std::size_t frameSubscriberCount() const {
        return std::count_if(subscribers_.begin(), subscribers_.end(), [](const auto& s) { return s->active; });
    }
    std::uint64_t framesDelivered() const { return framesDelivered_; }

private:
    struct Entry {
        Duration at;
        std::uint64_t order;
        std::shared_ptr<GuideTimer::State> state;
        std::function<void()> work;
    };
    struct Subscriber {
        std::function<void()> onFrame;
        bool active;
    };

    bool hasSubscribers() {
        std::erase_if(subscribers_, [](const auto& s) { return !s->active; });
        return !subscribers_.empty();
    }
    // The first grid point after the last frame that is not in the past.
    Duration nextFrameTime() const {
        const Duration from = std::max(now_, lastFrame_ + Duration(1));
        return (from + kFrameInterval - Duration(1)) / kFrameInterval * kFrameInterval;
    }
    void deliverFrame() {
        lastFrame_ = now_;
        ++framesDelivered_;
        const auto current = subscribers_;
        for (const auto& subscriber : current)
            if (subscriber->active) subscriber->onFrame();
    }

    Duration now_{0};
    Duration lastFrame_{0};
    std::uint64_t nextOrder_ = 0;
    std::uint64_t framesDelivered_ = 0;
    std::vector<Entry> pending_;
    std::vector<std::shared_ptr<Subscriber>> subscribers_;
};

}  // namespace vt::test
