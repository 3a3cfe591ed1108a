/*
 * Builds a size-limited zip from a diagnostics text and copies of log files, inside a support
 * folder private to this user. A build first prunes expired entries, then gathers files in a
 * staging folder, with log snapshots passing through a second candidates folder, and zips the
 * staging folder. When the archive is over the limit, the build tries again with fewer logs. The
 * helpers report failures by throwing SupportBundleError, and a scope guard removes both working
 * folders on the way out. Pruning recognises old entries by name, so the name check must keep
 * matching what makeBundleName produces.
 */
#include "core/support_bundle.h"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <asio/thread_pool.hpp>
#include <cstdio>
#include <ctime>
#include <limits>
#include <vector>

#include "core/posix_file.h"
#include "core/standard_folders.h"

namespace vt {

namespace fs = std::filesystem;

namespace {

std::string describe(SupportBundleError::Kind kind, const std::string& underlying) {
    switch (kind) {
        case SupportBundleError::Kind::stagingFailed: return "Support bundle staging failed: " + underlying;
        case SupportBundleError::Kind::zipFailed: return "Support bundle could not be zipped: " + underlying;
        case SupportBundleError::Kind::bundleTooLarge: return "Support bundle is too large";
    }
    // Reached only by a value outside the enumerators; the switch has no default.
    return "Support bundle failed";
}

[[noreturn]] void fail(SupportBundleError::Kind kind, const std::string& underlying) {
    throw SupportBundleError(kind, underlying);
}

// Removes whatever is at `path`; a link is removed itself, never followed.
void removeEntry(const fs::path& path, std::error_code& error) {
    error.clear();
    std::error_code statusError;
    // The link's own status is asked for, so a link whose target is gone still counts as present
    // and is removed.
    if (fs::exists(fs::symlink_status(path, statusError))) fs::remove_all(path, error);
}

// The folder itself, created 0700, refusing a link or someone else's folder.
void makePrivateFolder(const fs::path& path) {
    std::error_code ec;
    if (!folders::ensurePrivateDirectory(path, true, ec)) fail(SupportBundleError::Kind::stagingFailed, ec.message());
}

// Written aside, then moved in place, so a half-written file is never zipped.
void writeFileAtomically(const fs::path& path, const std::string& contents) {
    // The part file shares the folder, as replaceFile requires. Its leading dot, as in
    // ".diagnostics.txt.part", makes stagedFileNames skip it should one be left behind.
    const fs::path part = path.parent_path() / ("." + path.filename().string() + ".part");
    if (const auto error = replaceFile(path, part, contents, 0600, false))
        fail(SupportBundleError::Kind::stagingFailed, error.message());
}

// The regular, visible files of `folder`, by name.
std::vector<std::string> stagedFileNames(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        std::error_code statusError;
        if (name.empty() || name.front() == '.') continue;
        if (!fs::is_regular_file(fs::symlink_status(it->path(), statusError))) continue;
        names.push_back(name);
    }
    // A folder lists its entries in no fixed order; sorting gives the archive the same order each
    // time.
    std::sort(names.begin(), names.end());
    return names;
}

// An ordinary zip of the folder's files under their own names, replacing
// whatever is at `archive`.
void zipDirectory(const fs::path& folder, const fs::path& archive) {
    std::error_code ec;
    removeEntry(archive, ec);
    if (ec) fail(SupportBundleError::Kind::zipFailed, ec.message());

    int openError = 0;
    // ZIP_EXCL makes the open fail if something has appeared under that name since the removal
    // above, instead of adding to it.
    zip_t* za = zip_open(archive.c_str(), ZIP_CREATE | ZIP_EXCL, &openError);
    if (!za) {
        // There is no archive handle to ask after a failed open, so the message comes from the
        // error code. It is copied into `text` before zip_error_fini releases it.
        zip_error_t error;
        zip_error_init_with_code(&error, openError);
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        fail(SupportBundleError::Kind::zipFailed, text);
    }
    // Frees the handle without writing an archive, then throws. The std::string parameter already
    // holds a copy of zip_strerror's text, which belongs to the handle being freed.
    auto discardWith = [za](const std::string& text) {
        zip_discard(za);
        fail(SupportBundleError::Kind::zipFailed, text);
    };
    for (const auto& name : stagedFileNames(folder)) {
        const auto source = folder / name;
        // Offset 0 and length -1 take the whole file. libzip reads it only in zip_close, so the
        // staged files must stay in place until then.
        zip_source_t* src = zip_source_file(za, source.c_str(), 0, -1);
        if (!src) discardWith(zip_strerror(za));
        if (zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
            // The archive takes ownership of the source only when the add succeeds; after a
            // failure it must be freed here.
            zip_source_free(src);
            discardWith(zip_strerror(za));
        }
    }
    // libzip writes the archive aside and renames it in place only when all went well.
    if (zip_close(za) != 0) discardWith(zip_strerror(za));
}

// An unreadable size counts as too large.
std::int64_t archiveSize(const fs::path& archive) {
    struct stat st {};
    if (::lstat(archive.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(st.st_size);
}

// Removes the staging and candidates folders however the build leaves.
class StagingCleanup {
public:
    StagingCleanup(fs::path staging, fs::path candidates)
        : staging_(std::move(staging)), candidates_(std::move(candidates)) {}
    ~StagingCleanup() {
        // Errors are dropped: this may run while a SupportBundleError unwinds the stack, when a
        // second exception would end the program.
        std::error_code ec;
        removeEntry(staging_, ec);
        removeEntry(candidates_, ec);
    }
    StagingCleanup(const StagingCleanup&) = delete;
    StagingCleanup& operator=(const StagingCleanup&) = delete;

private:
    fs::path staging_;
    fs::path candidates_;
};

// True for an empty text, so callers check the length first.
bool isDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// The base is initialised before the members, so describe reads `underlying` before it is moved
// from.
SupportBundleError::SupportBundleError(Kind kind, std::string underlying)
    : std::runtime_error(describe(kind, underlying)), kind_(kind), underlying_(std::move(underlying)) {}

SupportBundleBuilder::SupportBundleBuilder(std::shared_ptr<JsonLinesFileLogWriter> writer,
                                           std::filesystem::path supportDirectory, std::int64_t maxBundleBytes,
                                           Clock now)
    : writer_(std::move(writer)),
      supportDirectory_(std::move(supportDirectory)),
      maxBundleBytes_(maxBundleBytes),
      now_(std::move(now)) {}

std::optional<std::filesystem::path> SupportBundleBuilder::defaultSupportDirectory(std::error_code& error) {
    auto temporary = folders::privateTemporaryDirectory(error);
    if (!temporary) return std::nullopt;
    // Only the path is made here; pruneOldBundles and buildBundle create the folder itself.
    return *temporary / "Support";
}

std::string SupportBundleBuilder::makeBundleName(std::chrono::system_clock::time_point date) {
    using namespace std::chrono;
    // Rounding down rather than toward zero keeps the milliseconds between 0 and 999 even before
    // 1970: -1 ms becomes second -1 and 999 ms.
    const auto ms = floor<milliseconds>(date);
    const auto secs = floor<seconds>(ms);
    const auto t = static_cast<std::time_t>(secs.time_since_epoch().count());
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "-%04d%02d%02d-%02d%02d%02d-%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>((ms - secs).count()));
    return std::string(kNamePrefix) + buf;
}

bool SupportBundleBuilder::isBundleEntryName(std::string_view fileName) {
    // prefix, "-", yyyyMMdd, "-", HHmmss, "-", SSS
    const std::string_view prefix = kNamePrefix;
    constexpr std::size_t kStampLength = 1 + 8 + 1 + 6 + 1 + 3;
    if (fileName.size() < prefix.size() + kStampLength || fileName.substr(0, prefix.size()) != prefix) return false;
    const auto stamp = fileName.substr(prefix.size(), kStampLength);
    // In "-20250131-140509-123" the dashes stand at 0, 9 and 16 and the digits start at 1, 10 and
    // 17. Only the shape is tested, not whether the date exists.
    return stamp[0] == '-' && isDigits(stamp.substr(1, 8)) && stamp[9] == '-' && isDigits(stamp.substr(10, 6)) &&
           stamp[16] == '-' && isDigits(stamp.substr(17, 3));
}

void SupportBundleBuilder::pruneOldBundles() const {
    std::error_code ec;
    // Creates the parents only. The support folder itself is left to ensurePrivateDirectory, which
    // also clears any error from this call and reports its own.
    fs::create_directories(supportDirectory_.parent_path(), ec);
    if (!folders::ensurePrivateDirectory(supportDirectory_, true, ec)) return;

    // With a clock at 31 January 14:05:09, entries last modified before 24 January 14:05:09 go;
    // one exactly at the cutoff stays.
    const auto cutoff = now_() - kBundleRetention;
    const auto cutoffSeconds = std::chrono::duration_cast<std::chrono::seconds>(cutoff.time_since_epoch()).count();
    // Paths are collected first and removed after the loop, because deleting entries during a
    // listing leaves it unspecified what the iterator still returns.
    std::vector<fs::path> expired;
    for (fs::directory_iterator it(supportDirectory_, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        if (name.empty() || name.front() == '.' || !isBundleEntryName(name)) continue;
        struct stat st {};
        // The entry's own date: a link's, not its target's.
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        if (st.st_mtim.tv_sec < cutoffSeconds) expired.push_back(it->path());
    }
    for (const auto& path : expired) {
        std::error_code ignored;
        removeEntry(path, ignored);
    }
}

std::filesystem::path SupportBundleBuilder::buildBundle(const std::string& name,
                                                        const std::string& diagnosticsText) const {
    pruneOldBundles();

    const fs::path staging = supportDirectory_ / name;
    const fs::path candidates = supportDirectory_ / (name + "-candidates");
    const fs::path archive = supportDirectory_ / (name + ".zip");
    // Must come before the cleanup guard exists: with ".." the staging path would be the support
    // folder's parent, and with an empty name the support folder itself, and the guard would
    // delete it.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        fail(SupportBundleError::Kind::stagingFailed, "invalid bundle name");
    StagingCleanup cleanup(staging, candidates);

    // Pruning returns quietly when this folder is unsuitable, so it is checked again here, where a
    // failure stops the build. It must precede the two folders made inside it.
    makePrivateFolder(supportDirectory_);
    makePrivateFolder(staging);
    makePrivateFolder(candidates);
    writeFileAtomically(staging / kDiagnosticsFileName, diagnosticsText);

    // On the writer's queue, so no line is half-appended while its file is copied.
    std::vector<fs::path> logCopies;
    // Without a writer the list stays empty and the bundle carries the diagnostics alone.
    if (writer_) writer_->queue().runSync([&] { logCopies = writer_->snapshotLogFiles(kMaxLogFiles, candidates); });

    auto stage = [&](const fs::path& candidate) {
        std::error_code ec;
        return fs::copy_file(candidate, staging / candidate.filename(), fs::copy_options::overwrite_existing, ec) &&
               !ec;
    };
    auto unstage = [&](const fs::path& candidate) {
        std::error_code ec;
        fs::remove(staging / candidate.filename(), ec);
    };

    // The result is ignored on purpose: a log that cannot be copied is left out rather than
    // failing the whole bundle.
    for (const auto& candidate : logCopies) stage(candidate);
    zipDirectory(staging, archive);
    if (archiveSize(archive) <= maxBundleBytes_) return archive;

    // Too large: add the day files back newest first, keeping each one that still
    // fits, so an older, smaller file can follow a newer one that did not.
    for (const auto& candidate : logCopies) unstage(candidate);
    // For example, with a limit of 10 MB and logs that zip to 6, 7 and 3 MB, the first stays, the
    // second would make 13 and is taken out, and the third makes 9 and stays.
    for (const auto& candidate : logCopies) {
        if (!stage(candidate)) continue;
        zipDirectory(staging, archive);
        if (archiveSize(archive) > maxBundleBytes_) unstage(candidate);
    }
    // The last trial archive may still contain a file that was then unstaged, so the zip is made
    // once more from what finally remains.
    zipDirectory(staging, archive);
    if (archiveSize(archive) <= maxBundleBytes_) return archive;

    // The guard covers only the two working folders, so the oversized archive is removed here.
    std::error_code ec;
    removeEntry(archive, ec);
    fail(SupportBundleError::Kind::bundleTooLarge, {});
}

// The pool is created on first use and shared by all builders; its destructor stops and joins the
// threads at program exit.
asio::any_io_executor SupportBundleBuilder::workerExecutor() {
    // Bundles are rare and short; two threads let a second request start at once.
    static asio::thread_pool pool(2);
    return pool.get_executor();
}

}  // namespace vt
