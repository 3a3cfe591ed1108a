#pragma once

#include "core/uuid.h"

namespace vt::bluetooth_ids {

// The service the phones look for, and its eight characteristics in publishing order.
const Uuid& service();
const Uuid& marker();                      // 1: read-only, one byte 0x00
const Uuid& notify();                      // 2: current protocol out (indicate)
const Uuid& write();                       // 3: current protocol in, answered
const Uuid& writeWithoutResponse();        // 4: current protocol in, unanswered
const Uuid& version();                     // 5: version text
const Uuid& legacyNotify();                // 6: legacy protocol out (indicate)
const Uuid& legacyWrite();                 // 7: legacy protocol in, answered
const Uuid& legacyWriteWithoutResponse();  // 8: legacy protocol in, unanswered

// The value of characteristic 5.
inline constexpr const char* kVersionText = "dt_1.7.3_macos";

}  // namespace vt::bluetooth_ids
