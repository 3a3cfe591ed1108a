#pragma once

#include <memory>

#include "connection/paired_device_lookup.h"

namespace vt {

// The process's paired-device store as device authorisation reads it. Kept in
// a file of its own: the store's record type and the shared value type of the
// same name cannot meet in one translation unit.
std::shared_ptr<PairedDeviceLookup> makeSharedPairedDeviceLookup();

}  // namespace vt
