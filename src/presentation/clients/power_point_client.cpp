#include "presentation/clients/power_point_client.h"

#include <algorithm>

#include "core/log.h"
#include "presentation/clients/apple_script.h"
#include "presentation/clients/presenter_scripts.h"
#include "presentation/export/pdf_manager.h"

namespace vt {

std::uint16_t clampToSlideRange(std::int64_t value) {
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(value, 0, 65535));
}

PdfToImagesConverter pdfManagerConverter() {
    return [](const std::filesystem::path& pdf, const std::filesystem::path& folder) {
        PDFManager::convertPDFToImages(pdf, folder);
    };
}

PowerPointClient::PowerPointClient(std::shared_ptr<ScriptEngine> engine,
                                   std::shared_ptr<const ApplicationWorkspace> workspace,
                                   PdfToImagesConverter convertPdf)
    : engine_(std::move(engine)), workspace_(std::move(workspace)), convertPdf_(std::move(convertPdf)) {}

void PowerPointClient::checkInstalled() const {
    if (!workspace_->urlForApplication(kBundleIdentifier)) {
        throw AppleScriptError::applicationNotInstalled(PresenterAppType::powerPoint);
    }
}

std::optional<PresentationStateInfo> PowerPointClient::fetchPresentationState() {
    checkInstalled();

    const auto nameResult = runAppleScript(*engine_, scripts::powerPointName());
    std::optional<std::string> name = nameResult ? nameResult->stringValue() : std::nullopt;
    if (!name) return PresentationStateInfo{};  // no presentation open

    const auto showResult = runAppleScript(*engine_, scripts::powerPointSlideshow());
    const PresentationState status =
        showResult && showResult->booleanValue() ? PresentationState::playing : PresentationState::opened;

    const auto positionResult = runAppleScript(*engine_, scripts::powerPointPosition());
    const std::int32_t position = positionResult ? positionResult->int32Value() : 0;

    const auto countResult = runAppleScript(*engine_, scripts::powerPointCount());
    const std::int32_t count = countResult ? countResult->int32Value() : 0;

    const auto notesResult = runAppleScript(*engine_, scripts::powerPointNotes(position));
    std::optional<std::string> note = notesResult ? notesResult->stringValue() : std::nullopt;

    PresentationStateInfo info;
    info.status = status;
    info.name = std::move(name);
    info.slidesCount = clampToSlideRange(count);
    info.currentSlideIndex = clampToSlideRange(position);
    info.note = std::move(note);
    return info;
}

bool PowerPointClient::startSlideshow() {
    // Presenter view only makes sense with a second screen to show it on.
    const bool withPresenterView = workspace_->attachedScreenCount() >= 2;
    if (runAppleScript(*engine_, scripts::powerPointStart(withPresenterView))) return true;
    LogChannel::general().log(AppLogLevel::error,
                              "PowerPointClient: Failed to start slideshow. AppleScript returned nil.");
    return false;
}

bool PowerPointClient::startSlideshowFromCurrentSlide() {
    // Only brings PowerPoint to the front; the caller posts the key that starts from the current slide.
    runAppleScript(*engine_, scripts::powerPointActivate());
    return false;
}

void PowerPointClient::exportSlideImages(const std::filesystem::path& folder) {
    const std::filesystem::path pdf = folder / kExportPdfName;
    if (!runAppleScript(*engine_, scripts::powerPointExport(pdf.string()))) {
        LogChannel::general().log(AppLogLevel::error,
                                  "PowerPointClient: Failed to export slides as PDF. AppleScript returned nil.");
    }
    if (convertPdf_) convertPdf_(pdf, folder);
}

std::optional<DocumentIdentity> PowerPointClient::documentIdentity() {
    checkInstalled();
    const auto result = runAppleScript(*engine_, scripts::powerPointIdentity());
    if (!result || result->kind() != ScriptValue::Kind::list || result->numberOfItems() != 3) return std::nullopt;
    const auto path = result->descriptorAtIndex(1);
    const auto saved = result->descriptorAtIndex(2);
    const auto count = result->descriptorAtIndex(3);
    if (!path || !saved || !count) return std::nullopt;
    auto pathText = path->stringValue();
    if (!pathText) return std::nullopt;

    DocumentIdentity identity;
    if (!pathText->empty()) identity.path = std::move(*pathText);
    identity.isModified = !saved->booleanValue();  // PowerPoint reports whether it is saved
    identity.slideCount = count->int32Value();
    return identity;
}

}  // namespace vt
