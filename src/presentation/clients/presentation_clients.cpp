#include "presentation/clients/presentation_clients.h"

#include "presentation/clients/google_slides_client.h"
#include "presentation/clients/keynote_client.h"
#include "presentation/clients/power_point_client.h"

namespace vt {

PresentationClients::PresentationClients(std::shared_ptr<ScriptEngine> engine,
                                         std::shared_ptr<const ApplicationWorkspace> workspace,
                                         PdfToImagesConverter convertPdf) {
    clients_[0] = std::make_unique<PowerPointClient>(engine, workspace, std::move(convertPdf));
    clients_[1] = std::make_unique<KeynoteClient>(engine, workspace);
    clients_[2] = std::make_unique<GoogleSlidesClient>();
}

PresentationClient& PresentationClients::client(PresenterAppType type) const {
    const int index = static_cast<int>(type);
    return *clients_[index >= 0 && index < 3 ? index : 0];
}

}  // namespace vt
