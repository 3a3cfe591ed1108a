#include "presentation/guide_state.h"

namespace vt {
namespace {
bool guideShowing = false;  // guarded by guideStateLock()
}  // namespace

std::mutex& guideStateLock() {
    static std::mutex lock;
    return lock;
}

bool isGuideShowing() {
    std::lock_guard lock(guideStateLock());
    return guideShowing;
}

void setGuideShowing(bool showing) {
    std::lock_guard lock(guideStateLock());
    guideShowing = showing;
}

const char* guideDidComplete() {
    static const char* const name = kGuideDidCompleteNotification;
    return name;
}

}  // namespace vt
