/*
 * Keeps finished sets of JPEG images on disk, so that a later export of the same unchanged
 * document becomes a few file copies. A caller asks for a key, tries a restore with it, and after
 * a miss exports the slides and stores them under that key. Storing builds the entry aside, writes
 * its manifest last and renames the folder into place, so restoring meets complete entries. The
 * manifest ties the two together: names and sizes written by the one are checked against the disk
 * by the other before anything is copied. Folder modification times carry the order of use,
 * renewed by each hit and read by pruning.
 */
#include "presentation/export/slide_image_cache.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/posix_file.h"
#include "core/standard_folders.h"
#include "core/uuid.h"

namespace vt {

namespace fs = std::filesystem;

namespace {

constexpr const char* kManifestName = "manifest.json";
// The decoder refuses any other number, while a new Manifest takes its number from the default in
// the header. The two must change together, or every entry stored afterwards fails validation.
constexpr std::int64_t kSchemaVersion = 1;
// Hashed into each key, so changing it makes all earlier entries unreachable; they then stay on
// disk until pruning pushes them out.
constexpr const char* kKeyVersion = "v1.1";

// Reads errno, so it has to be called straight after the failing system call, before another call
// can overwrite the value.
[[noreturn]] void throwErrno(const char* what, const fs::path& path) {
    throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

// One component that stays inside its folder.
bool isPlainName(std::string_view name) {
    // "a.jpeg" and "..." pass, "a/b" does not. NUL is refused because system calls stop at it: the
    // name opened would be shorter than the name checked.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Copies a regular file to a new file; a link at either end is not followed and
// an existing destination is an error, so nothing outside the two folders is touched.
void copyRegularFile(const fs::path& from, const fs::path& to) {
    std::error_code error;
    const auto source = openRegularFile(from, error);
    if (error == std::errc::invalid_argument) throw fs::filesystem_error("not a regular file", from, error);
    if (error) throw fs::filesystem_error("cannot open file for copying", from, error);
    const auto& in = source.fd;
    // Exclusive creation is what makes an existing destination an error instead of overwriting it.
    auto out = createFile(to, CreateMode::exclusive, 0644);
    if (!out.isOpen()) throwErrno("cannot create file", to);
    bool plainCopy = false;
    for (;;) {
        ssize_t n;
        if (!plainCopy) {
            // With null offsets the kernel advances the positions of both descriptors. One call
            // may copy less than the 1 GiB asked for, so the loop goes on until a call returns 0.
            n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, 1 << 30, 0);
            // These errors mean that the kernel or file system can't do this kind of copy, not
            // that the data is bad. The switch is permanent for this file, and since the
            // descriptors' positions show what has been copied, reading carries on from there
            // without a gap or repeat.
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                plainCopy = true;
                continue;
            }
        } else {
            char buffer[1 << 16];
            n = ::read(in.get(), buffer, sizeof buffer);
            if (n > 0)
                if (const auto writeError = writeAll(out.get(), buffer, static_cast<std::size_t>(n)))
                    throw fs::filesystem_error("cannot write file", to, writeError);
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throwErrno("cannot copy file", from);
        if (n == 0) break;
    }
    // Closed by hand because some file systems report a failed write only at close; the destructor
    // could not pass that on.
    if (const auto closeError = out.close()) throw fs::filesystem_error("cannot write file", to, closeError);
}

// Every name in a folder (hidden ones included), "." and ".." left out.
std::vector<std::string> listFolder(const fs::path& folder) {
    const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.isOpen()) throwErrno("cannot list folder", folder);
    std::vector<std::string> names;
    if (const auto error = folderNames(dir.get(), names))
        throw fs::filesystem_error("cannot list folder", folder, error);
    return names;
}

void removeIgnoringErrors(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);  // removes a link itself, never its target
}

std::string lowercased(std::string text) {
    // The character goes through unsigned char because tolower is undefined for negative values,
    // which bytes above 127 become where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    // The size test must come first: for a shorter text the subtraction would wrap round and
    // substr would throw.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

const LogChannel& log() { return LogChannel::presentation(); }

}  // namespace

fs::path SlideImageCache::defaultRootDirectory() { return folders::cachesDirectory() / "SlideImageCache"; }

// In the initialisers the parameter names hide the fields, so the move empties the parameter.
// Nothing is created on disk here; store makes the folders when it needs them.
SlideImageCache::SlideImageCache(std::int64_t maxEntryCount, std::int64_t maxTotalBytes, fs::path rootDirectory)
    : rootDirectory(std::move(rootDirectory)), maxEntryCount(maxEntryCount), maxTotalBytes(maxTotalBytes) {}

std::string SlideImageCache::sha256Hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: a byte of 0xAF gives "af", and the 32 bytes of a SHA-256 digest give 64
        // digits. A failed digest has already returned an empty string, which cacheKey turns into
        // no key.
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0xf];
    }
    return hex;
}

std::optional<std::string> SlideImageCache::cacheKey(const std::optional<std::string>& path, bool isModified,
                                                     std::int64_t slideCount, PresenterAppType appType) const {
    if (slideCount <= 0 || isModified || !path || path->empty()) return std::nullopt;
    // stat would stop at the NUL and describe another file than the path that goes into the hash.
    if (path->find('\0') != std::string::npos) return std::nullopt;
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // The hashed text looks like "v1.1|1|/home/a.key|1000|1700000000.5|12": version, application,
    // path, size, modification time and slide count. A change to any of them gives a new key, so a
    // stale entry is never looked up and needs no explicit removal. A '|' inside the path causes
    // no confusion, as a fixed number of numeric fields stands on either side of it.
    std::string text = kKeyVersion;
    text += '|';
    text += std::to_string(static_cast<int>(appType));
    text += '|';
    text += *path;
    text += '|';
    text += std::to_string(static_cast<long long>(st.st_size));
    text += '|';
    text += std::to_string(static_cast<long long>(st.st_mtim.tv_sec));
    text += '.';
    text += std::to_string(static_cast<long long>(st.st_mtim.tv_nsec));
    text += '|';
    text += std::to_string(slideCount);
    auto key = sha256Hex(text);
    if (key.empty()) return std::nullopt;
    return key;
}

std::string SlideImageCache::encodeManifest(const Manifest& manifest) {
    // The ordered JSON type keeps keys as inserted, giving
    // {"schemaVersion":1,"files":[{"name":"a.jpeg","size":10}]}.
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const auto& file : manifest.files) {
        nlohmann::ordered_json entry;
        entry["name"] = file.name;
        entry["size"] = file.size;
        files.push_back(std::move(entry));
    }
    nlohmann::ordered_json json;
    json["schemaVersion"] = manifest.schemaVersion;
    json["files"] = std::move(files);
    // Throws on a name that is not UTF-8; the caller reports it as a failed store.
    return json.dump();
}

std::optional<SlideImageCache::Manifest> SlideImageCache::decodeManifest(std::string_view text) {
    // With exceptions off, malformed text yields a discarded value, which is not an object and so
    // fails the next test.
    const auto json = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (!json.is_object()) return std::nullopt;
    const auto version = json.find("schemaVersion");
    const auto files = json.find("files");
    if (version == json.end() || files == json.end()) return std::nullopt;
    if (!version->is_number_integer() || !files->is_array()) return std::nullopt;
    // An unsigned beyond the signed range is not a valid 64-bit integer here.
    if (version->is_number_unsigned() && version->get<std::uint64_t>() > INT64_MAX) return std::nullopt;
    Manifest manifest;
    manifest.schemaVersion = version->get<std::int64_t>();
    // An empty list is refused because restoring it would count as a hit that delivers no images.
    if (manifest.schemaVersion != kSchemaVersion || files->empty()) return std::nullopt;
    for (const auto& file : *files) {
        if (!file.is_object()) return std::nullopt;
        const auto name = file.find("name");
        const auto size = file.find("size");
        if (name == file.end() || size == file.end()) return std::nullopt;
        // A negative size gets through here, but loadManifest then rejects it, since no file on
        // disk has one.
        if (!name->is_string() || !size->is_number_integer()) return std::nullopt;
        if (size->is_number_unsigned() && size->get<std::uint64_t>() > INT64_MAX) return std::nullopt;
        auto fileName = name->get<std::string>();
        // Read back from disk: a name must not lead out of the entry folder.
        if (!isPlainName(fileName)) return std::nullopt;
        manifest.files.push_back({std::move(fileName), size->get<std::int64_t>()});
    }
    return manifest;
}

std::optional<SlideImageCache::Manifest> SlideImageCache::loadManifest(const fs::path& entryDirectory) {
    const auto manifestPath = entryDirectory / kManifestName;
    const auto fd = openNoFollow(manifestPath, O_RDONLY);
    if (!fd.isOpen()) return std::nullopt;
    std::string text;
    char buffer[1 << 14];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    auto manifest = decodeManifest(text);
    if (!manifest) return std::nullopt;
    for (const auto& file : manifest->files) {
        struct stat st {};
        // lstat: a link in an entry is not an image of it, wherever it points.
        if (::lstat((entryDirectory / file.name).c_str(), &st) != 0) return std::nullopt;
        // Only type and size are compared, not content. That catches missing, truncated or
        // replaced files at the cost of one lstat each, without reading the images.
        if (!S_ISREG(st.st_mode) || static_cast<std::int64_t>(st.st_size) != file.size) return std::nullopt;
    }
    return manifest;
}

// The manifest counts towards the total too. A folder that can't be listed counts as 0, so that
// one unreadable entry does not stop pruning.
std::int64_t SlideImageCache::entrySize(const fs::path& entryDirectory) {
    std::vector<std::string> names;
    try {
        names = listFolder(entryDirectory);
    } catch (const fs::filesystem_error&) {
        return 0;
    }
    std::int64_t total = 0;
    for (const auto& name : names) {
        struct stat st {};
        if (::lstat((entryDirectory / name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // Saturate: sizes read from disk must not overflow the sum.
        total = st.st_size > INT64_MAX - total ? INT64_MAX : total + st.st_size;
    }
    return total;
}

bool SlideImageCache::restore(const std::string& key, const fs::path& destination) const {
    // The key names a folder that a failed validation removes: it must be one plain name.
    if (!isPlainName(key)) return false;
    const auto entry = entriesDirectory() / key;
    const auto manifest = loadManifest(entry);
    if (!manifest) {
        // A plain miss also comes through here; removing a folder that does not exist does
        // nothing. A damaged entry has to go, because store never replaces an existing one and the
        // key would otherwise miss for good.
        removeIgnoringErrors(entry);
        return false;
    }
    try {
        // A failed copy leaves the entry in place, as the cause may lie in the destination. Files
        // copied before the failure stay there, so the caller can't take false to mean an
        // untouched folder.
        for (const auto& file : manifest->files) copyRegularFile(entry / file.name, destination / file.name);
    } catch (const std::exception& e) {
        log().log(AppLogLevel::warning, std::string("SlideImageCache: Failed to restore entry: ") + e.what());
        return false;
    }
    ::utimensat(AT_FDCWD, entry.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);  // now; a failure only ages the entry
    return true;
}

void SlideImageCache::store(const std::string& key, const fs::path& source) const {
    try {
        if (!isPlainName(key)) {
            throw fs::filesystem_error("invalid cache key", std::make_error_code(std::errc::invalid_argument));
        }
        std::vector<std::string> names;
        for (auto& name : listFolder(source))
            if (endsWith(lowercased(name), ".jpeg")) names.push_back(std::move(name));
        if (names.empty()) return;
        // Folder listings come in no fixed order; sorting makes the manifest the same for the same
        // set of images.
        std::sort(names.begin(), names.end());

        // Clears whatever an earlier failed store left behind, since the error path below does not
        // clean up. It takes the whole staging folder, which is why two stores must not overlap on
        // one root.
        removeIgnoringErrors(stagingDirectory());
        const auto staging = stagingDirectory() / Uuid::random().uuidString();
        fs::create_directories(staging);

        Manifest manifest;
        for (const auto& name : names) {
            const auto from = source / name;
            struct stat st {};
            if (::lstat(from.c_str(), &st) != 0) throwErrno("cannot read file status", from);
            if (!S_ISREG(st.st_mode)) {
                throw fs::filesystem_error("cannot read file: not a regular file", from,
                                           std::make_error_code(std::errc::invalid_argument));
            }
            copyRegularFile(from, staging / name);
            // The size was taken before the copy. If the file changed length in between, the entry
            // fails its size check on the next restore and is dropped.
            manifest.files.push_back({name, static_cast<std::int64_t>(st.st_size)});
        }
        const auto encoded = encodeManifest(manifest);
        {
            const auto manifestPath = staging / kManifestName;
            std::ofstream out(manifestPath, std::ios::binary | std::ios::trunc);
            out.write(encoded.data(), static_cast<std::streamsize>(encoded.size()));
            // Closing flushes the stream and records a failure in its state, so the test has to
            // follow it; tested earlier, a full disk could go unnoticed.
            out.close();
            if (!out) {
                throw fs::filesystem_error("cannot write file", manifestPath,
                                           std::make_error_code(std::errc::io_error));
            }
        }
        fs::create_directories(entriesDirectory());
        const auto entry = entriesDirectory() / key;
        struct stat existing {};
        // lstat succeeds for a dangling link as well, so anything already bearing this name blocks
        // the rename.
        if (::lstat(entry.c_str(), &existing) == 0) {
            removeIgnoringErrors(staging);  // entries are never rewritten
        } else {
            // The rename comes last and publishes images and manifest together; an interruption
            // before it leaves nothing under entries.
            fs::rename(staging, entry);
        }
    } catch (const std::exception& e) {
        log().log(AppLogLevel::warning, std::string("SlideImageCache: Failed to store entry: ") + e.what());
        return;
    }
    // Reached even when the key already had an entry, but not after a failure or when the source
    // held no images.
    prune();
}

void SlideImageCache::prune() const {
    struct Item {
        fs::path path;
        timespec modified;
        std::int64_t size;
    };
    std::vector<Item> items;
    try {
        for (const auto& name : listFolder(entriesDirectory())) {
            if (name.front() == '.') continue;
            const auto path = entriesDirectory() / name;
            struct stat st {};
            // Without a date an item counts as older than any real one.
            timespec modified{INT64_MIN, 0};
            if (::lstat(path.c_str(), &st) == 0) modified = st.st_mtim;
            items.push_back({path, modified, entrySize(path)});
        }
    } catch (const fs::filesystem_error&) {
        return;
    }
    // Newest first, with nanoseconds deciding only within the same second. Index 0 is then the
    // entry just stored or restored, which the loop below spares whatever its size.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec > b.modified.tv_sec;
        return a.modified.tv_nsec > b.modified.tv_nsec;
    });
    std::int64_t total = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Saturate: sizes read from disk must not overflow the running total.
        total = items[i].size > INT64_MAX - total ? INT64_MAX : total + items[i].size;
        if (i == 0) continue;
        // With a limit of 12, indexes 0 to 11 stay and 12 onwards go. Removed items remain in the
        // running total, so once the byte limit is passed everything older goes too: sizes 60, 50
        // and 10 against a limit of 100 give 60, 110 and 120, and only the first is kept.
        if (static_cast<std::int64_t>(i) >= maxEntryCount || total > maxTotalBytes) removeIgnoringErrors(items[i].path);
    }
}

}  // namespace vt
