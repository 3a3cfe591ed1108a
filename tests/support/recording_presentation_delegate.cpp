#include "support/recording_presentation_delegate.h"

#include <algorithm>

#include "core/async/task.h"
#include "support/wait.h"

namespace vt::test {
namespace {

RecordingPresentationDelegate::Event event(RecordingPresentationDelegate::Kind kind) {
    RecordingPresentationDelegate::Event e;
    e.kind = kind;
    return e;
}

}  // namespace

asio::awaitable<void> RecordingPresentationDelegate::presentationStateDidChange(PresentationState state,
                                                                                bool showKeynoteWarning) {
    Event e = event(Kind::stateChange);
    e.state = state;
    e.showKeynoteWarning = showKeynoteWarning;
    e.cancelledAtCall = co_await isCancelled();
    record(std::move(e));
    co_await waitIfHeld();
}

asio::awaitable<void> RecordingPresentationDelegate::replaySnapshot(PresentationSnapshot snapshot) {
    Event e = event(Kind::replay);
    e.snapshot = std::move(snapshot);
    e.cancelledAtCall = co_await isCancelled();
    record(std::move(e));
    co_await waitIfHeld();
}

void RecordingPresentationDelegate::presenterFetchStateDidChange(PresenterFetchState state) {
    Event e = event(Kind::fetchState);
    e.fetchState = std::move(state);
    record(std::move(e));
}

void RecordingPresentationDelegate::presentationNameDidChange(std::string name) {
    Event e = event(Kind::name);
    e.name = std::move(name);
    record(std::move(e));
}

void RecordingPresentationDelegate::slideInfoDidChange(std::uint16_t currentSlideIndex, std::uint16_t slidesCount,
                                                       std::string note) {
    Event e = event(Kind::slideInfo);
    e.currentSlideIndex = currentSlideIndex;
    e.slidesCount = slidesCount;
    e.note = std::move(note);
    record(std::move(e));
}

void RecordingPresentationDelegate::slideImagesDidExport(std::filesystem::path folder) {
    Event e = event(Kind::slideImages);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        e.folderFiles.push_back(entry.path().filename().string());
    }
    std::sort(e.folderFiles.begin(), e.folderFiles.end());
    e.folder = std::move(folder);
    record(std::move(e));
}

void RecordingPresentationDelegate::record(Event event) {
    std::function<void(const Event&)> observer;
    {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
        observer = observer_;
    }
    if (observer) observer(event);
}

asio::awaitable<void> RecordingPresentationDelegate::waitIfHeld() {
    OneShot<bool> released;
    {
        std::lock_guard lock(mutex_);
        if (!holding_) co_return;
        held_.push_back(released.completer());
    }
    co_await released.wait();
}

std::vector<RecordingPresentationDelegate::Event> RecordingPresentationDelegate::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<RecordingPresentationDelegate::Kind> RecordingPresentationDelegate::kinds() const {
    std::lock_guard lock(mutex_);
    std::vector<Kind> out;
    for (const auto& e : events_) out.push_back(e.kind);
    return out;
}

std::vector<RecordingPresentationDelegate::Event> RecordingPresentationDelegate::eventsOf(Kind kind) const {
    std::lock_guard lock(mutex_);
    std::vector<Event> out;
    for (const auto& e : events_) {
        if (e.kind == kind) out.push_back(e);
    }
    return out;
}

std::size_t RecordingPresentationDelegate::count(Kind kind) const { return eventsOf(kind).size(); }

bool RecordingPresentationDelegate::waitForCount(Kind kind, std::size_t n) const {
    return waitUntil([&] { return count(kind) >= n; });
}

void RecordingPresentationDelegate::clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

void RecordingPresentationDelegate::holdAwaitedReports() {
    std::lock_guard lock(mutex_);
    holding_ = true;
}

void RecordingPresentationDelegate::releaseAwaitedReports() {
    std::vector<OneShot<bool>::Completer> held;
    {
        std::lock_guard lock(mutex_);
        holding_ = false;
        held.swap(held_);
    }
    for (const auto& c : held) c.complete(true);
}

std::size_t RecordingPresentationDelegate::heldReports() const {
    std::lock_guard lock(mutex_);
    return held_.size();
}

void RecordingPresentationDelegate::setObserver(std::function<void(const Event&)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

}  // namespace vt::test
