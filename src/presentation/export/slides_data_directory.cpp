#include "presentation/export/slides_data_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/standard_folders.h"

#include "presentation/export/folder_names.h"

namespace vt {

namespace {

std::error_code lastError() {
    return {errno, std::generic_category()};
}

// Owns one file descriptor.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// The names in a folder, "." and ".." left out, in the order the folder lists them.
// Takes its own descriptor so `dirFd` stays usable.
bool listNames(int dirFd, std::vector<std::string>& names, std::error_code& error) {
    int copy = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) {
        error = lastError();
        return false;
    }
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        error = lastError();
        ::close(copy);
        return false;
    }
    if (const int readError = export_detail::takeFolderNames(dir, names); readError != 0) {
        error = std::error_code(readError, std::generic_category());
        return false;
    }
    return true;
}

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
        Fd sub(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub.get() < 0) {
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
    if (!listNames(dirFd, names, error)) return false;
    for (const auto& name : names)
        if (!removeEntryAt(dirFd, name, error)) return false;
    return true;
}

}  // namespace

void removeDirectoryContents(const std::filesystem::path& folder, std::error_code& error) {
    error.clear();
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) {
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
    Fd baseDir(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (baseDir.get() < 0) {
        error = lastError();
        return folder;
    }
    struct stat st {};
    if (::fstatat(baseDir.get(), kSlidesDataDirectoryName, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode)) {
            Fd dir(::openat(baseDir.get(), kSlidesDataDirectoryName,
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (dir.get() < 0) {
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
