#pragma once

#include <memory>

#include "presentation/clients/presentation_client.h"
#include "presentation/clients/script_engine.h"

namespace vt {

// Drives PowerPoint through its scripting dictionary, addressed by name.
class PowerPointClient final : public PresentationClient {
public:
    static constexpr const char* kBundleIdentifier = "com.microsoft.Powerpoint";
    static constexpr const char* kApplicationName = "Microsoft PowerPoint";
    // The PDF the presentation is saved as, inside the export folder.
    static constexpr const char* kExportPdfName = "temp.pdf";

    // An empty converter leaves the saved PDF as it is.
    PowerPointClient(std::shared_ptr<ScriptEngine> engine, std::shared_ptr<const ApplicationWorkspace> workspace,
                     PdfToImagesConverter convertPdf = pdfManagerConverter());

    std::optional<PresentationStateInfo> fetchPresentationState() override;
    bool startSlideshow() override;
    bool startSlideshowFromCurrentSlide() override;
    void exportSlideImages(const std::filesystem::path& folder) override;
    std::optional<DocumentIdentity> documentIdentity() override;

private:
    void checkInstalled() const;

    std::shared_ptr<ScriptEngine> engine_;
    std::shared_ptr<const ApplicationWorkspace> workspace_;
    PdfToImagesConverter convertPdf_;
};

}  // namespace vt
