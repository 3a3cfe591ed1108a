#include "presentation/clients/keynote_client.h"

#include "core/log.h"
#include "presentation/clients/apple_script.h"
#include "presentation/clients/presenter_scripts.h"

namespace vt {

KeynoteClient::KeynoteClient(std::shared_ptr<ScriptEngine> engine,
                             std::shared_ptr<const ApplicationWorkspace> workspace)
    : engine_(std::move(engine)), workspace_(std::move(workspace)) {}

std::string KeynoteClient::applicationSpecifier() const {
    for (const char* bundleIdentifier : kBundleIdentifiers) {
        if (workspace_->urlForApplication(bundleIdentifier))
            return scripts::keynoteApplicationSpecifier(bundleIdentifier);
    }
    throw AppleScriptError::applicationNotInstalled(PresenterAppType::keynote);
}

std::optional<PresentationStateInfo> KeynoteClient::fetchPresentationState() {
    const std::string app = applicationSpecifier();

    const auto nameResult = runAppleScript(*engine_, scripts::keynoteName(app));
    std::optional<std::string> name = nameResult ? nameResult->stringValue() : std::nullopt;
    if (!name) return PresentationStateInfo{};  // no document open

    const auto playingResult = runAppleScript(*engine_, scripts::keynotePlaying(app));
    const PresentationState status =
        playingResult && playingResult->booleanValue() ? PresentationState::playing : PresentationState::opened;

    const auto currentResult = runAppleScript(*engine_, scripts::keynoteCurrentSlide(app));
    const std::int32_t current = currentResult ? currentResult->int32Value() : 0;

    const auto countResult = runAppleScript(*engine_, scripts::keynoteCount(app));
    const std::int32_t count = countResult ? countResult->int32Value() : 0;

    const auto notesResult = runAppleScript(*engine_, scripts::keynoteNotes(app, current));
    std::optional<std::string> note = notesResult ? notesResult->stringValue() : std::nullopt;

    PresentationStateInfo info;
    info.status = status;
    info.name = std::move(name);
    info.slidesCount = clampToSlideRange(count);
    info.currentSlideIndex = clampToSlideRange(current);
    info.note = std::move(note);
    return info;
}

bool KeynoteClient::startSlideshow() {
    const std::string app = applicationSpecifier();
    if (runAppleScript(*engine_, scripts::keynoteStart(app))) return true;
    LogChannel::general().log(AppLogLevel::error,
                              "KeynoteClient: Failed to start slideshow. AppleScript returned nil.");
    return false;
}

bool KeynoteClient::startSlideshowFromCurrentSlide() {
    const std::string app = applicationSpecifier();
    if (runAppleScript(*engine_, scripts::keynoteStartFromCurrent(app))) return true;
    LogChannel::general().log(AppLogLevel::error,
                              "KeynoteClient: Failed to start slideshow from current slide. AppleScript returned nil.");
    return false;
}

void KeynoteClient::exportSlideImages(const std::filesystem::path& folder) {
    const std::string app = applicationSpecifier();
    runAppleScript(*engine_, scripts::keynoteExport(app, folder.string()));
}

std::optional<DocumentIdentity> KeynoteClient::documentIdentity() {
    const std::string app = applicationSpecifier();
    const auto result = runAppleScript(*engine_, scripts::keynoteIdentity(app));
    if (!result || result->kind() != ScriptValue::Kind::list || result->numberOfItems() != 3) return std::nullopt;
    const auto path = result->descriptorAtIndex(1);
    const auto modified = result->descriptorAtIndex(2);
    const auto count = result->descriptorAtIndex(3);
    if (!path || !modified || !count) return std::nullopt;
    auto pathText = path->stringValue();
    if (!pathText) return std::nullopt;

    DocumentIdentity identity;
    if (!pathText->empty()) identity.path = std::move(*pathText);
    identity.isModified = modified->booleanValue();
    identity.slideCount = count->int32Value();
    return identity;
}

}  // namespace vt
