#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace vt {

// The application's folders, after the XDG base-directory rules:
// configuration ($XDG_CONFIG_HOME), data ("Application Support", $XDG_DATA_HOME),
// caches ($XDG_CACHE_HOME), each with "vantorelle-desktop" appended.
namespace folders {

inline constexpr const char* kAppFolderName = "vantorelle-desktop";

std::filesystem::path configDirectory();
std::filesystem::path applicationSupportDirectory();
std::filesystem::path cachesDirectory();

// The private temporary folder: $XDG_RUNTIME_DIR/vantorelle-desktop, else
// /tmp/vantorelle-desktop-<uid>. Created with mode 0700 when missing; an
// existing one must be a real folder (not a link) owned by this user, and is
// narrowed to 0700. Any other finding is an error: nothing else is trusted.
std::optional<std::filesystem::path> privateTemporaryDirectory(std::error_code& error);

// Checks that `path` is a folder owned by this user and not a link (lstat);
// creates it with mode 0700 when it is missing and `create` is set.
bool ensurePrivateDirectory(const std::filesystem::path& path, bool create, std::error_code& error);

}  // namespace folders
}  // namespace vt
