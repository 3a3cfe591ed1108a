#include "core/posix_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vt {

namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

std::error_code UniqueFd::close() {
    if (fd_ < 0) return {};
    // Never retried, even after EINTR: Linux has released the descriptor by then.
    const int rc = ::close(std::exchange(fd_, -1));
    return rc == 0 ? std::error_code() : lastError();
}

void UniqueFd::reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

UniqueFd openNoFollow(const std::filesystem::path& path, int flags, mode_t mode) {
    return openAtNoFollow(AT_FDCWD, path.c_str(), flags, mode);
}

UniqueFd openAtNoFollow(int folderFd, const char* name, int flags, mode_t mode) {
    return UniqueFd(::openat(folderFd, name, flags | O_NOFOLLOW | O_CLOEXEC, mode));
}

RegularFile openRegularFile(const std::filesystem::path& path, std::error_code& error) {
    return openRegularFileAt(AT_FDCWD, path.c_str(), error);
}

RegularFile openRegularFileAt(int folderFd, const char* name, std::error_code& error) {
    error.clear();
    RegularFile file;
    file.fd = openAtNoFollow(folderFd, name, O_RDONLY | O_NONBLOCK);
    if (!file.fd.isOpen()) {
        // O_NOFOLLOW reports a link as ELOOP.
        error = errno == ELOOP ? std::make_error_code(std::errc::invalid_argument) : lastError();
        return file;
    }
    struct stat info {};
    if (::fstat(file.fd.get(), &info) != 0) {
        error = lastError();
        file.fd.reset();
        return file;
    }
    if (!S_ISREG(info.st_mode)) {
        error = std::make_error_code(std::errc::invalid_argument);
        file.fd.reset();
        return file;
    }
    file.size = static_cast<std::uint64_t>(info.st_size);
    return file;
}

UniqueFd createFile(const std::filesystem::path& path, CreateMode mode, mode_t permissions) {
    const int disposition = mode == CreateMode::exclusive ? O_EXCL : O_TRUNC;
    return openNoFollow(path, O_WRONLY | O_CREAT | disposition, permissions);
}

std::error_code writeAll(int fd, const void* bytes, std::size_t size) {
    const auto* p = static_cast<const char*>(bytes);
    while (size > 0) {
        const auto n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return lastError();
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

std::error_code writeFile(const std::filesystem::path& path, std::string_view bytes, mode_t permissions) {
    auto fd = createFile(path, CreateMode::truncate, permissions);
    if (!fd.isOpen()) return lastError();
    const auto error = writeAll(fd.get(), bytes.data(), bytes.size());
    const auto closeError = fd.close();
    return error ? error : closeError;
}

std::error_code replaceFile(const std::filesystem::path& path, const std::filesystem::path& aside,
                            std::string_view bytes, mode_t permissions, bool sync) {
    // A stale file or a planted link under the aside name: unlink removes the link itself.
    ::unlink(aside.c_str());
    auto fd = createFile(aside, CreateMode::exclusive, permissions);
    if (!fd.isOpen()) return lastError();
    auto error = writeAll(fd.get(), bytes.data(), bytes.size());
    if (!error && sync && ::fsync(fd.get()) != 0) error = lastError();
    if (const auto closeError = fd.close(); !error) error = closeError;
    if (!error && ::rename(aside.c_str(), path.c_str()) != 0) error = lastError();
    if (error) ::unlink(aside.c_str());
    return error;
}

std::error_code folderNames(int folderFd, std::vector<std::string>& names) {
    // The listing takes a descriptor of its own: closedir() closes it.
    auto listing = openAtNoFollow(folderFd, ".", O_RDONLY | O_DIRECTORY);
    if (!listing.isOpen()) return lastError();
    DIR* dir = ::fdopendir(listing.get());
    if (!dir) return lastError();
    listing.release();
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
        errno = 0;
    }
    const int readError = errno;
    ::closedir(dir);
    return {readError, std::generic_category()};
}

}  // namespace vt
