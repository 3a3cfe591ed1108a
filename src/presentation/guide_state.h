#pragma once

#include <mutex>

namespace vt {

// The process-wide state of the setup guide's window, shared by the window
// manager and the guide (which write it) and by the presentation manager's
// guide gate and the coordinator's observation gate (which read it).
//
// `isGuideShowing` is false at process start. Every read and write holds
// `guideStateLock()`; the two functions below take it themselves, so never call
// them while holding it.
std::mutex& guideStateLock();  // made on first use, thread-safe
bool isGuideShowing();
void setGuideShowing(bool showing);

// Posted through NotificationCenter::defaultCenter() by the guide when it completes.
inline constexpr const char* kGuideDidCompleteNotification = "VantorelleGuideDidComplete";
// The same name, made on first use.
const char* guideDidComplete();

}  // namespace vt
