#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace vt {

// Owns one file descriptor (none when negative) and closes it exactly once.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    // Hands the descriptor over; this owner holds none afterwards.
    int release() { return std::exchange(fd_, -1); }
    // Closes it now, for a writer that must know: a write-back error may show only here.
    std::error_code close();
    // Closes it now, ignoring errors.
    void reset();

private:
    int fd_ = -1;
};

// Files whose last path component must not be a link: the open fails (ELOOP)
// instead of following it, so a link planted in a folder cannot send a read or
// a write elsewhere. O_NOFOLLOW and O_CLOEXEC are added to `flags`; on failure the
// result holds no descriptor and errno tells why.
UniqueFd openNoFollow(const std::filesystem::path& path, int flags, mode_t mode = 0);
// The same for `name` inside the open folder `folderFd`.
UniqueFd openAtNoFollow(int folderFd, const char* name, int flags, mode_t mode = 0);

// A regular file opened for reading. Non-blocking, so a pipe planted under its
// name cannot hold the open; anything that is not a regular file (a link, a pipe,
// a folder) gives std::errc::invalid_argument, other failures their errno.
struct RegularFile {
    UniqueFd fd;
    std::uint64_t size = 0;
};
RegularFile openRegularFile(const std::filesystem::path& path, std::error_code& error);
RegularFile openRegularFileAt(int folderFd, const char* name, std::error_code& error);

enum class CreateMode : std::uint8_t {
    exclusive,  // an existing file (or link) of that name is an error
    truncate,   // an existing regular file is emptied; a link is an error
};
// Opens `path` for writing, creating it with `permissions` (before the umask).
UniqueFd createFile(const std::filesystem::path& path, CreateMode mode, mode_t permissions);

// Writes all of `bytes`, resuming after interruptions and short writes.
std::error_code writeAll(int fd, const void* bytes, std::size_t size);
// Creates or empties `path` (CreateMode::truncate) and writes `bytes` into it.
std::error_code writeFile(const std::filesystem::path& path, std::string_view bytes, mode_t permissions);

// Writes `bytes` to a new file `aside` (a file or link of that name goes first),
// then renames it over `path`, so a reader finds the old contents or the new ones,
// never half of them. `aside` must be in the same folder as `path`; it is removed
// on failure. With `sync`, the contents reach the disk before the rename.
std::error_code replaceFile(const std::filesystem::path& path, const std::filesystem::path& aside,
                            std::string_view bytes, mode_t permissions, bool sync);

// The names in the open folder `folderFd`, "." and ".." left out, in the order the
// folder lists them; `folderFd` stays open and usable.
std::error_code folderNames(int folderFd, std::vector<std::string>& names);

}  // namespace vt
