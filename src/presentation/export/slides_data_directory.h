#pragma once

#include <filesystem>
#include <system_error>

namespace vt {

// The one folder every slide export works in: "SlidesData" directly inside a
// base folder, in practice the private temporary folder
// (folders::privateTemporaryDirectory). It keeps the images of the last export
// until the next preparation empties it.
//
// Nothing here follows a symbolic link: a link where the folder or one of its
// entries is expected is treated as an entry of its own and removed, never
// entered, so emptying the folder can never reach files outside it.

inline constexpr const char* kSlidesDataDirectoryName = "SlidesData";

// Makes `base`/"SlidesData" an existing, empty folder and returns its location.
// A folder there is emptied in place; anything else there (a file, a link) is
// removed and replaced by a new folder. Throws std::filesystem::filesystem_error
// with the file system's error when the folder cannot be emptied, replaced or created.
std::filesystem::path prepareSlidesDataDirectory(const std::filesystem::path& base);
std::filesystem::path prepareSlidesDataDirectory(const std::filesystem::path& base, std::error_code& error);

// The same inside the private temporary folder; fails with that folder's error
// when it cannot be had.
std::filesystem::path prepareSlidesDataDirectory();

// Removes every entry of `folder` (hidden ones and subfolders with their
// contents), in listing order, keeping the folder itself. Nothing at `folder`
// is no error; a link there is not followed and is an error. The first failure
// is thrown at once and the remaining entries stay.
void removeDirectoryContents(const std::filesystem::path& folder);
void removeDirectoryContents(const std::filesystem::path& folder, std::error_code& error);

}  // namespace vt
