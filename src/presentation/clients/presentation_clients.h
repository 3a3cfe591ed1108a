#pragma once

#include <memory>

#include "core/types.h"
#include "presentation/clients/presentation_client.h"
#include "presentation/clients/script_engine.h"

namespace vt {

// The fixed table of clients, one per presenter application, indexed by its type.
class PresentationClients {
public:
    PresentationClients(std::shared_ptr<ScriptEngine> engine, std::shared_ptr<const ApplicationWorkspace> workspace,
                        PdfToImagesConverter convertPdf = pdfManagerConverter());

    PresentationClient& client(PresenterAppType type) const;

private:
    std::unique_ptr<PresentationClient> clients_[3];
};

}  // namespace vt
