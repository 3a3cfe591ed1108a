#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/async/one_shot.h"
#include "presentation/presentation_manager_delegate.h"

namespace vt::test {

// Records the presentation manager's reports in the order they arrive. The
// awaited reports can be held until the test releases them, to look at what
// the manager does meanwhile.
class RecordingPresentationDelegate final : public PresentationManagerDelegate {
public:
    enum class Kind { stateChange, replay, fetchState, name, slideInfo, slideImages };

    struct Event {
        Kind kind = Kind::stateChange;
        PresentationState state = PresentationState::none;  // stateChange
        bool showKeynoteWarning = false;                    // stateChange
        bool cancelledAtCall = false;                       // awaited reports: the caller's cancellation reached them
        std::optional<PresentationSnapshot> snapshot;       // replay
        PresenterFetchState fetchState;                     // fetchState
        std::string name;                                   // name
        std::uint16_t currentSlideIndex = 0;                // slideInfo
        std::uint16_t slidesCount = 0;                      // slideInfo
        std::string note;                                   // slideInfo
        std::filesystem::path folder;                       // slideImages
        std::vector<std::string> folderFiles;               // slideImages: the folder's entries then, sorted
    };

    asio::awaitable<void> presentationStateDidChange(PresentationState state, bool showKeynoteWarning) override;
    asio::awaitable<void> replaySnapshot(PresentationSnapshot snapshot) override;
    void presenterFetchStateDidChange(PresenterFetchState state) override;
    void presentationNameDidChange(std::string name) override;
    void slideInfoDidChange(std::uint16_t currentSlideIndex, std::uint16_t slidesCount, std::string note) override;
    void slideImagesDidExport(std::filesystem::path folder) override;

    std::vector<Event> events() const;
    std::vector<Kind> kinds() const;
    std::vector<Event> eventsOf(Kind kind) const;
    std::size_t count(Kind kind) const;
    // Waits (generously) until `n` reports of `kind` have arrived.
    bool waitForCount(Kind kind, std::size_t n) const;
    void clear();

    // Awaited reports wait, once recorded, until releaseAwaitedReports().
    void holdAwaitedReports();
    void releaseAwaitedReports();
    // Awaited reports that are waiting now.
    std::size_t heldReports() const;

    // Runs on every report, right after it is recorded, on the reporting thread.
    void setObserver(std::function<void(const Event&)> observer);

private:
    void record(Event event);
    asio::awaitable<void> waitIfHeld();

    mutable std::mutex mutex_;
    std::vector<Event> events_;
    bool holding_ = false;
    std::vector<OneShot<bool>::Completer> held_;
    std::function<void(const Event&)> observer_;
};

}  // namespace vt::test
