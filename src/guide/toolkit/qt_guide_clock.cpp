#include "guide/toolkit/qt_guide_clock.h"

#include <QTimer>
#include <algorithm>

namespace vt {

// The subscribers and the timer that drives them. Subscriptions hold it weakly,
// so one that outlives the clock ends quietly.
struct QtGuideClock::Frames {
    struct Subscriber {
        std::function<void()> onFrame;
        bool active = true;
    };
    QTimer timer;
    std::vector<std::shared_ptr<Subscriber>> subscribers;
    const QElapsedTimer* elapsed = nullptr;
    // Frames fall on a grid of whole frame intervals from here. Qt's timers
    // count whole milliseconds: each wait is rounded up to the next grid
    // point, so frames come at 60 a second, not one every 16 ms (62.5).
    GuideClock::Duration origin{};

    GuideClock::Duration now() const { return GuideClock::Duration(elapsed->nsecsElapsed()); }
    void start() {
        origin = now();
        armAfter(origin);
    }
    void armAfter(GuideClock::Duration at) {
        const auto next = origin + GuideClock::kFrameInterval * ((at - origin) / GuideClock::kFrameInterval + 1);
        timer.start(std::max(std::chrono::ceil<std::chrono::milliseconds>(next - at), std::chrono::milliseconds(1)));
    }
    void tick() {
        // A callback may subscribe or unsubscribe: walk a copy.
        const auto current = subscribers;
        for (const auto& subscriber : current)
            if (subscriber->active) subscriber->onFrame();
        prune();
        if (!subscribers.empty()) armAfter(now());
    }
    void prune() {
        std::erase_if(subscribers, [](const auto& s) { return !s->active; });
        if (subscribers.empty()) timer.stop();
    }
};

QtGuideClock::QtGuideClock() : frames_(std::make_shared<Frames>()) {
    elapsed_.start();
    frames_->elapsed = &elapsed_;
    frames_->timer.setSingleShot(true);
    frames_->timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&frames_->timer, &QTimer::timeout, &context_, [frames = frames_.get()] { frames->tick(); });
}

QtGuideClock::~QtGuideClock() {
    frames_->timer.stop();
    for (auto& subscriber : frames_->subscribers) subscriber->active = false;
}

GuideClock::Duration QtGuideClock::now() const { return Duration(elapsed_.nsecsElapsed()); }

GuideTimer QtGuideClock::schedule(Duration delay, std::function<void()> work) {
    auto state = std::make_shared<GuideTimer::State>();
    // A precise timer: the poll and the scripts count on their intervals.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(delay, Duration::zero()));
    QTimer::singleShot(ms, Qt::PreciseTimer, &context_, [state, work = std::move(work)] {
        if (state->cancelled) return;
        state->fired = true;
        work();
    });
    return GuideTimer(state);
}

GuideFrameSubscription QtGuideClock::subscribeFrames(std::function<void()> onFrame) {
    auto subscriber = std::make_shared<Frames::Subscriber>();
    subscriber->onFrame = std::move(onFrame);
    frames_->subscribers.push_back(subscriber);
    if (!frames_->timer.isActive()) frames_->start();
    std::weak_ptr<Frames> frames = frames_;
    // The token's end is the unsubscription.
    return GuideFrameSubscription(std::shared_ptr<void>(subscriber.get(), [subscriber, frames](void*) {
        subscriber->active = false;
        if (auto alive = frames.lock()) alive->prune();
    }));
}

bool QtGuideClock::isRunningFrames() const { return frames_->timer.isActive(); }

}  // namespace vt
