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

    void tick() {
        // A callback may subscribe or unsubscribe: walk a copy.
        const auto current = subscribers;
        for (const auto& subscriber : current)
            if (subscriber->active) subscriber->onFrame();
        prune();
    }
    void prune() {
        std::erase_if(subscribers, [](const auto& s) { return !s->active; });
        if (subscribers.empty()) timer.stop();
    }
};

QtGuideClock::QtGuideClock() : frames_(std::make_shared<Frames>()) {
    elapsed_.start();
    // Qt's timers count whole milliseconds: 16 ms is the nearest to 60 Hz.
    frames_->timer.setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(kFrameInterval));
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
    if (!frames_->timer.isActive()) frames_->timer.start();
    std::weak_ptr<Frames> frames = frames_;
    // The token's end is the unsubscription.
    return GuideFrameSubscription(std::shared_ptr<void>(subscriber.get(), [subscriber, frames](void*) {
        subscriber->active = false;
        if (auto alive = frames.lock()) alive->prune();
    }));
}

bool QtGuideClock::isRunningFrames() const { return frames_->timer.isActive(); }

}  // namespace vt
