#include "presentation/clients/google_slides_client.h"

namespace vt {

std::optional<PresentationStateInfo> GoogleSlidesClient::fetchPresentationState() {
    PresentationStateInfo info;
    info.status = PresentationState::googleSlides;
    return info;
}

}  // namespace vt
