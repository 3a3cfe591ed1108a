#include "presentation/export/folder_names.h"

#include <cerrno>
#include <cstring>

namespace vt::export_detail {

int takeFolderNames(DIR* dir, std::vector<std::string>& names) {
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
        errno = 0;
    }
    const int readError = errno;
    ::closedir(dir);
    return readError;
}

}  // namespace vt::export_detail
