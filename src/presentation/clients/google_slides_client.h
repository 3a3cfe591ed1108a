#pragma once

#include "presentation/clients/presentation_client.h"

namespace vt {

// Presentations shown by Google Slides in a browser: nothing to script, only
// key presses reach them.
class GoogleSlidesClient final : public PresentationClient {
public:
    std::optional<PresentationStateInfo> fetchPresentationState() override;
    bool startSlideshow() override { return false; }
    bool startSlideshowFromCurrentSlide() override { return false; }
    void exportSlideImages(const std::filesystem::path&) override {}
    std::optional<DocumentIdentity> documentIdentity() override { return std::nullopt; }
};

}  // namespace vt
