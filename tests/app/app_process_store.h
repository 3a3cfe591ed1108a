#pragma once

#include <filesystem>

#include "core/uuid.h"

namespace vt::test {

// Stores `device` as a paired phone in the store of the data folder `folder`,
// as a "yes" in the connect dialog would have.
void pairDeviceInStore(const std::filesystem::path& folder, const Uuid& device);

}  // namespace vt::test
