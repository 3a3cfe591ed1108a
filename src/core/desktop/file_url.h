#pragma once

#include <filesystem>
#include <string>

namespace vt {

// "file://" and the absolute path, with bytes that may not stand in a URL path
// percent-encoded, as desktop tools and D-Bus services take a local file.
std::string fileUrl(const std::filesystem::path& file);

}  // namespace vt
