#include "presentation/export/slides_data_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/posix_file.h"
#include "core/standard_folders.h"

namespace vt {

namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

bool removeContentsAt(int dirFd, std::error_code& error);

// Removes one entry of the folder `dirFd`; a real subfolder with its contents.
// Links are removed as links: unlinkat never follows one, and a subfolder is
// opened with O_NOFOLLOW, so a link swapped in meanwhile makes an error, not a detour.
bool removeEntryAt(int dirFd, const std::string& name, std::error_code& error) {
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        error = lastError();
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(dirFd, name.c_str(), 0) != 0) {
            error = lastError();
            return false;
        }
        return true;
    }
    {
        const auto sub = openAtNoFollow(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY);
        if (!sub.isOpen()) {
            error = lastError();
            return false;
        }
        if (!removeContentsAt(sub.get(), error)) return false;
    }
    if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0) {
        error = lastError();
        return false;
    }
    return true;
}

bool removeContentsAt(int dirFd, std::error_code& error) {
    std::vector<std::string> names;
    if ((error = folderNames(dirFd, names))) return false;
    for (const auto& name : names)
        if (!removeEntryAt(dirFd, name, error)) return false;
    return true;
}

}  // namespace

void removeDirectoryContents(const std::filesystem::path& folder, std::error_code& error) {
    error.clear();
    const auto dir = openNoFollow(folder, O_RDONLY | O_DIRECTORY);
    if (!dir.isOpen()) {
        if (errno != ENOENT) error = lastError();
        return;
    }
    removeContentsAt(dir.get(), error);
}

void removeDirectoryContents(const std::filesystem::path& folder) {
    std::error_code error;
    removeDirectoryContents(folder, error);
    if (error) throw std::filesystem::filesystem_error("cannot empty folder", folder, error);
}

std::filesystem::path prepareSlidesDataDirectory(const std::filesystem::path& base, std::error_code& error) {
    error.clear();
    const auto folder = base / kSlidesDataDirectoryName;
    const UniqueFd baseDir(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!baseDir.isOpen()) {
        error = lastError();
        return folder;
    }
    struct stat st {};
    if (::fstatat(baseDir.get(), kSlidesDataDirectoryName, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode)) {
            const auto dir = openAtNoFollow(baseDir.get(), kSlidesDataDirectoryName, O_RDONLY | O_DIRECTORY);
            if (!dir.isOpen()) {
                error = lastError();
                return folder;
            }
            removeContentsAt(dir.get(), error);
            return folder;
        }
        // A file or a link of that name: replace it (a link goes, its target stays untouched).
        if (::unlinkat(baseDir.get(), kSlidesDataDirectoryName, 0) != 0) {
            error = lastError();
            return folder;
        }
    } else if (errno != ENOENT) {
        error = lastError();
        return folder;
    }
    if (::mkdirat(baseDir.get(), kSlidesDataDirectoryName, 0777) != 0) error = lastError();
    return folder;
}

std::filesystem::path prepareSlidesDataDirectory(const std::filesystem::path& base) {
    std::error_code error;
    auto folder = prepareSlidesDataDirectory(base, error);
    if (error) throw std::filesystem::filesystem_error("cannot prepare slide export folder", folder, error);
    return folder;
}

std::filesystem::path prepareSlidesDataDirectory() {
    std::error_code error;
    auto base = folders::privateTemporaryDirectory(error);
    if (!base) throw std::filesystem::filesystem_error("cannot use the private temporary folder", error);
    return prepareSlidesDataDirectory(*base);
}

}  // namespace vt
