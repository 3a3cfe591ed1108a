#pragma once

#include <dirent.h>

#include <string>
#include <vector>

namespace vt::export_detail {

// Appends the names of an open folder listing to `names`, "." and ".." left
// out, in the order the folder lists them, then closes `dir`. Returns 0, or
// the errno of a failed read.
int takeFolderNames(DIR* dir, std::vector<std::string>& names);

}  // namespace vt::export_detail
