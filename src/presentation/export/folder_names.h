#pragma once

#include <dirent.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace vt::export_detail {

// Appends the names of an open folder listing to `names`, "." and ".." left
// out, in the order the folder lists them, then closes `dir`. Returns 0, or
// the errno of a failed read.
int takeFolderNames(DIR* dir, std::vector<std::string>& names);

// Owns one file descriptor (none when negative) and closes it.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace vt::export_detail
