/*
 * Works out the application's per-user folders from the environment and checks that a folder is
 * private before it is used. The configuration, data and caches paths share one XDG lookup and are
 * only computed here, not created. The temporary folder goes further: its path is chosen, then
 * created or checked, and handed out only when that check passes.
 */
#include "core/standard_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace vt::folders {

namespace {

std::filesystem::path homeDirectory() {
    // An empty HOME counts as unset; otherwise the folders would come out relative to the working
    // directory.
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    return "/tmp";
}

// An XDG variable counts only when it is an absolute path.
std::filesystem::path xdgBase(const char* variable, const char* fallbackBelowHome) {
    // An empty value fails the same test, because its first character is the terminating null.
    if (const char* value = std::getenv(variable); value && *value == '/') return value;
    return homeDirectory() / fallbackBelowHome;
}

}  // namespace

std::filesystem::path configDirectory() { return xdgBase("XDG_CONFIG_HOME", ".config") / kAppFolderName; }
std::filesystem::path applicationSupportDirectory() {
    return xdgBase("XDG_DATA_HOME", ".local/share") / kAppFolderName;
}
std::filesystem::path cachesDirectory() { return xdgBase("XDG_CACHE_HOME", ".cache") / kAppFolderName; }

bool ensurePrivateDirectory(const std::filesystem::path& path, bool create, std::error_code& error) {
    error.clear();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT || !create) {
            error = std::error_code(errno, std::generic_category());
            return false;
        }
        // Another process may create the folder between the two calls, so EEXIST is accepted and
        // the second lstat judges whatever is there now.
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            error = std::error_code(errno, std::generic_category());
            return false;
        }
        if (::lstat(path.c_str(), &st) != 0) {
            error = std::error_code(errno, std::generic_category());
            return false;
        }
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        // A link, a file, or a folder someone else planted: never use it.
        error = std::make_error_code(std::errc::permission_denied);
        return false;
    }
    // Reached only for a folder this user owns. Mode 0755 leaves 0055 under the mask and is
    // narrowed; 0700 leaves 0 and is not touched.
    if ((st.st_mode & 0077) != 0 && ::chmod(path.c_str(), 0700) != 0) {
        error = std::error_code(errno, std::generic_category());
        return false;
    }
    return true;
}

std::optional<std::filesystem::path> privateTemporaryDirectory(std::error_code& error) {
    std::filesystem::path path;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    // stat follows links, so the runtime folder may itself be a link; the strict check applies to
    // the application's folder below it.
    if (runtime && *runtime == '/' && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)) {
        path = std::filesystem::path(runtime) / kAppFolderName;
    } else {
        std::string name = kAppFolderName;
        name += '-';
        // The user id keeps accounts apart in the shared /tmp: user 1000 gets
        // /tmp/vantorelle-desktop-1000.
        name += std::to_string(::geteuid());
        path = std::filesystem::path("/tmp") / name;
    }
    if (!ensurePrivateDirectory(path, true, error)) return std::nullopt;
    return path;
}

}  // namespace vt::folders
