#pragma once

#include "app/view_models/change_signal.h"
#include "guide/model/guide_page.h"

namespace vt {

// The guide view model's change signal: it names the field that was just
// assigned, so a view can skip what it does not show.
using GuideChangeSignal = BasicChangeSignal<GuideField>;

}  // namespace vt
