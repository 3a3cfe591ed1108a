#pragma once

#include <memory>
#include <string>

#include "presentation/clients/presentation_client.h"
#include "presentation/clients/script_engine.h"

namespace vt {

// Drives Keynote through its scripting dictionary, addressed by bundle identifier.
class KeynoteClient final : public PresentationClient {
public:
    // Tried in this order; the first installed one addresses the scripts.
    static constexpr const char* kBundleIdentifiers[] = {"com.apple.Keynote", "com.apple.iWork.Keynote"};

    KeynoteClient(std::shared_ptr<ScriptEngine> engine, std::shared_ptr<const ApplicationWorkspace> workspace);

    std::optional<PresentationStateInfo> fetchPresentationState() override;
    bool startSlideshow() override;
    bool startSlideshowFromCurrentSlide() override;
    void exportSlideImages(const std::filesystem::path& folder) override;
    std::optional<DocumentIdentity> documentIdentity() override;

private:
    // The application specifier of the first installed candidate, asked afresh each time.
    std::string applicationSpecifier() const;

    std::shared_ptr<ScriptEngine> engine_;
    std::shared_ptr<const ApplicationWorkspace> workspace_;
};

}  // namespace vt
