#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/types.h"

namespace vt {

// The last observed state with the folder of its slide images, handed to the
// delegate on a replay.
struct PresentationSnapshot {
    PresentationStateInfo state;
    std::optional<std::filesystem::path> slideImagesDirectory;
    friend bool operator==(const PresentationSnapshot&, const PresentationSnapshot&) = default;
};

// The presentation manager's reports (the connection coordinator implements it;
// the manager holds it weakly). The two awaitables are awaited: the manager
// waits until the implementer has finished. The four notifications return at
// once: the implementer does its work in a task of its own, so the manager
// never waits for them and they are not ordered among themselves. Every call
// comes from the manager's strand: the implementer hops onto its own executor.
class PresentationManagerDelegate {
public:
    virtual ~PresentationManagerDelegate() = default;

    // A poll saw a new status; the warning flag asks for the Keynote warning message after it.
    virtual asio::awaitable<void> presentationStateDidChange(PresentationState state, bool showKeynoteWarning) = 0;
    // A phone asked to observe the presentation.
    virtual asio::awaitable<void> replaySnapshot(PresentationSnapshot snapshot) = 0;

    virtual void presenterFetchStateDidChange(PresenterFetchState state) = 0;
    virtual void presentationNameDidChange(std::string name) = 0;
    // Current slide index first, then the slide count; the note is empty when there is none.
    virtual void slideInfoDidChange(std::uint16_t currentSlideIndex, std::uint16_t slidesCount, std::string note) = 0;
    virtual void slideImagesDidExport(std::filesystem::path folder) = 0;
    // An export is about to empty and refill the export folder: images read from
    // it from now on are not the earlier export's. Called on the manager's strand
    // before the folder is touched; returns at once.
    virtual void slideImagesWillExport() {}
};

}  // namespace vt
