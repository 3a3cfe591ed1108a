#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/types.h"

namespace vt {

// A disk cache of exported slide images, keyed by the identity of the
// presentation file, so an unchanged document is restored by file copies
// instead of a slow export. Layout below `rootDirectory`:
//   entries/<key>/   the JPEG files of one export and "manifest.json"
//   staging/<UUID>/  an entry being built, moved into entries/ in one step
// An entry folder's modification date is its age for pruning. The operations
// are synchronous, keep no state besides the three fields, and must not run
// concurrently on one root.
class SlideImageCache {
public:
    // The limits the presentation manager uses: 12 exports, 512 MiB.
    static constexpr std::int64_t kDefaultMaxEntryCount = 12;
    static constexpr std::int64_t kDefaultMaxTotalBytes = 536'870'912;

    struct Manifest {
        struct File {
            std::string name;
            std::int64_t size = 0;
            friend bool operator==(const File&, const File&) = default;
        };
        std::int64_t schemaVersion = 1;
        std::vector<File> files;
        friend bool operator==(const Manifest&, const Manifest&) = default;
    };

    std::filesystem::path rootDirectory;
    std::int64_t maxEntryCount;
    std::int64_t maxTotalBytes;

    // "SlideImageCache" in the application's caches folder.
    static std::filesystem::path defaultRootDirectory();

    explicit SlideImageCache(std::int64_t maxEntryCount = kDefaultMaxEntryCount,
                             std::int64_t maxTotalBytes = kDefaultMaxTotalBytes,
                             std::filesystem::path rootDirectory = defaultRootDirectory());

    // The 64-digit key of a document, or none for a slide count of 0 or less, a
    // modified document, an absent or empty path, a path whose status cannot be
    // read or that is not a regular file (links to one are followed).
    std::optional<std::string> cacheKey(const std::optional<std::string>& path, bool isModified,
                                        std::int64_t slideCount, PresenterAppType appType) const;

    // Copies the entry's listed images into `destination` (which must not hold
    // files of the same names). True on a hit, which also makes the entry the
    // newest; an invalid entry is deleted and gives false.
    bool restore(const std::string& key, const std::filesystem::path& destination) const;

    // Stores the ".jpeg" files (any letter case) of `source` under `key`, unless
    // the key already has an entry, then prunes. Failures are logged and swallowed.
    void store(const std::string& key, const std::filesystem::path& source) const;

    // Cuts the cache back to the limits, oldest entries first; the newest entry
    // always stays. Hidden items in entries/ are left alone.
    void prune() const;

    // Decodes "manifest.json": both keys with their types, schema version 1, at
    // least one file, every name one plain file name (not "", ".", "..", no
    // separator or NUL). Unknown keys are ignored.
    static std::optional<Manifest> decodeManifest(std::string_view json);
    static std::string encodeManifest(const Manifest& manifest);
    // The decoded manifest of `entryDirectory` whose files are all regular files
    // (not links) of exactly the listed sizes, or none.
    static std::optional<Manifest> loadManifest(const std::filesystem::path& entryDirectory);
    static std::string sha256Hex(std::string_view text);
    // The bytes of the regular files directly inside `entryDirectory`.
    static std::int64_t entrySize(const std::filesystem::path& entryDirectory);

private:
    std::filesystem::path entriesDirectory() const { return rootDirectory / "entries"; }
    std::filesystem::path stagingDirectory() const { return rootDirectory / "staging"; }
};

}  // namespace vt
