#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "guide/model/guide_clock.h"

namespace vt::test {

// A guide clock under the test's control: nothing runs until the test moves
// time on, and then every due callback runs in time order (equal times in
// scheduling order), each seeing now() at its own due time.
class ManualGuideClock : public GuideClock {
public:
    Duration now() const override { return now_; }

    GuideTimer schedule(Duration delay, std::function<void()> work) override {
        auto state = std::make_shared<GuideTimer::State>();
        pending_.push_back({now_ + std::max(delay, Duration::zero()), nextOrder_++, state, std::move(work)});
        return GuideTimer(state);
    }

    // Runs every callback due up to `t` (including those scheduled meanwhile)
    // and leaves the clock at `t`.
    void advanceTo(Duration t) {
        while (true) {
            auto due = std::min_element(pending_.begin(), pending_.end(), [](const Entry& a, const Entry& b) {
                return a.at != b.at ? a.at < b.at : a.order < b.order;
            });
            if (due == pending_.end() || due->at > t) break;
            Entry entry = std::move(*due);
            pending_.erase(due);
            now_ = std::max(now_, entry.at);
            if (entry.state->cancelled) continue;
            entry.state->fired = true;
            entry.work();
        }
        now_ = std::max(now_, t);
    }
    void advanceBy(Duration by) { advanceTo(now_ + by); }

    // Callbacks scheduled and neither run nor cancelled.
    std::size_t pendingCount() const {
        return std::count_if(pending_.begin(), pending_.end(), [](const Entry& e) { return !e.state->cancelled; });
    }

private:
    struct Entry {
        Duration at;
        std::uint64_t order;
        std::shared_ptr<GuideTimer::State> state;
        std::function<void()> work;
    };
    Duration now_{0};
    std::uint64_t nextOrder_ = 0;
    std::vector<Entry> pending_;
};

}  // namespace vt::test
