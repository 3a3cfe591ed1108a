/*
 * Checks a disk cache of exported slide images: keys hashed from a document's identity, entries of
 * JPEG files with a JSON manifest, and pruning by count and total bytes. The fixture gives each
 * test a cache under its own temporary folder, so tests either go through store and restore or
 * place entries by hand at the paths the cache reads. An entry's age is the modification time of
 * its folder, which tests set themselves instead of waiting for the clock. Parameterised suites
 * cover the documents that give no key and the entries that restore must reject.
 */
#include "presentation/export/slide_image_cache.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "presentation/export/pdf_fixture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Sorted by bytes, so "10.jpeg" comes before "2.jpeg". Errors end the loop instead of throwing: a
// folder that does not exist gives an empty list, and a test for emptiness passes for it too.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The assertion returns only from this helper when it fails; the calling test runs on, with the
// failure recorded.
void setModified(const fs::path& path, std::int64_t seconds, long nanoseconds = 0) {
    // utimensat takes the access time first and the modification time second; both get the same
    // value.
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// lstat reads a link's own time, matching setModified, which does not follow links either.
timespec modifiedOf(const fs::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mtim;
}

// A file of `size` bytes that takes no disk space.
void sparseFile(const fs::path& path, std::int64_t size) {
    // resize_file needs an existing file, so an empty one is made first.
    test::writeFile(path, "");
    // Growing the file leaves a hole that reads as zeros, so entries of hundreds of megabytes are
    // quick to make on file systems with sparse files.
    fs::resize_file(path, static_cast<std::uintmax_t>(size));
}

// Members are built in the order declared and destroyed in reverse: `dir` must stay first, because
// the cache and the paths after it are made from it.
class SlideImageCacheTest : public ::testing::Test {
protected:
    test::TempDir dir;
    // The limits are the defaults, but the root lies in the temporary folder, so no test touches
    // the user's own cache.
    SlideImageCache cache{SlideImageCache::kDefaultMaxEntryCount, SlideImageCache::kDefaultMaxTotalBytes,
                          dir / "SlideImageCache"};
    fs::path source = dir / "SlidesData";
    fs::path destination = dir / "restored";
    // An entry is the folder named by its key in here. SetUp does not create this folder; store or
    // the helpers below do.
    fs::path entries = dir / "SlideImageCache" / "entries";
    test::LogCapture capture;

    void SetUp() override {
        fs::create_directories(source);
        fs::create_directories(destination);
    }

    // An entry made by hand: the files with their contents and a manifest text.
    fs::path makeEntry(const std::string& key, const std::vector<std::pair<std::string, std::string>>& files,
                       const std::string& manifest) {
        // Goes round the cache: nothing is checked, staged or pruned, so the manifest may be wrong
        // or disagree with the files. The key must be usable as a folder name.
        const auto entry = entries / key;
        fs::create_directories(entry);
        for (const auto& [name, content] : files) test::writeFile(entry / name, content);
        test::writeFile(entry / "manifest.json", manifest);
        return entry;
    }

    // An entry of one sparse image of `size` bytes, aged to `seconds`.
    void sizedEntry(const std::string& key, std::int64_t size, std::int64_t seconds) {
        // Writes no manifest, so such an entry serves for pruning tests and not for a restore that
        // should hit.
        const auto entry = entries / key;
        fs::create_directories(entry);
        sparseFile(entry / "1.jpeg", size);
        // Must come after the image is made: adding a file to a folder sets the folder's
        // modification time to now.
        setModified(entry, seconds);
    }
};

// ---- keys ----

TEST_F(SlideImageCacheTest, KeyHashesTheIdentityTextWithUnpaddedNanoseconds) {
    // The standard test value for SHA-256 pins both the algorithm and the lowercase hex form.
    EXPECT_EQ(SlideImageCache::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    const auto talk = dir / "Talk.pptx";
    test::writeFile(talk, std::string(512, 'x'));
    setModified(talk, 100, 5);
    // The parts are a fixed prefix, the app's number (0 for PowerPoint, 2 for Google Slides
    // below), the path, the size in bytes, the time and the slide count. Seconds and nanoseconds
    // are joined without padding: 100 s and 5 ns give "100.5", not "100.000000005". Any change to
    // this text makes existing entries unreachable, since their keys no longer match.
    const auto expected = SlideImageCache::sha256Hex("v1.1|0|" + talk.string() + "|512|100.5|24");
    EXPECT_EQ(cache.cacheKey(talk.string(), false, 24, PresenterAppType::powerPoint), expected);
    EXPECT_EQ(expected.size(), 64u);

    setModified(talk, 1'700'000'000, 123'456'789);
    EXPECT_EQ(cache.cacheKey(talk.string(), false, 3, PresenterAppType::googleSlides),
              SlideImageCache::sha256Hex("v1.1|2|" + talk.string() + "|512|1700000000.123456789|3"));
}

TEST_F(SlideImageCacheTest, AnyChangeOfIdentityGivesAnotherKey) {
    const auto file = dir / "Deck.key";
    test::writeFile(file, "deck");
    setModified(file, 1000);
    const auto base = cache.cacheKey(file.string(), false, 10, PresenterAppType::keynote);
    ASSERT_TRUE(base);
    EXPECT_EQ(cache.cacheKey(file.string(), false, 10, PresenterAppType::keynote), base);

    // From here each check changes one part of the identity and leaves the others as they were for
    // `base`.
    EXPECT_NE(cache.cacheKey(file.string(), false, 11, PresenterAppType::keynote), base);
    EXPECT_NE(cache.cacheKey(file.string(), false, 10, PresenterAppType::powerPoint), base);
    setModified(file, 1000, 1);
    EXPECT_NE(cache.cacheKey(file.string(), false, 10, PresenterAppType::keynote), base);
    setModified(file, 1000);
    // The size grows from 4 to 5 bytes. Writing also moves the modification time, so it is set
    // back to 1000 afterwards and the size alone differs.
    test::writeFile(file, "deck2");
    setModified(file, 1000);
    EXPECT_NE(cache.cacheKey(file.string(), false, 10, PresenterAppType::keynote), base);

    // A link to the document is followed for its status.
    fs::create_symlink(file, dir / "link.key");
    // Only the presence of a key is checked, not that it equals the one made from the document's
    // own path.
    EXPECT_TRUE(cache.cacheKey((dir / "link.key").string(), false, 10, PresenterAppType::keynote));
}

// One set of arguments for which cacheKey must give nothing. An absent path and an empty one are
// separate cases.
struct NoKeyCase {
    const char* name;
    std::optional<std::string> path;  // relative to the test folder; "" stays empty
    bool isModified;
    std::int64_t slideCount;
    // GoogleTest finds this by argument lookup and shows the case's name in messages instead of
    // the bytes of the struct.
    friend void PrintTo(const NoKeyCase& c, std::ostream* os) { *os << c.name; }
};

// Uses WithParamInterface because the fixture already derives from ::testing::Test; TestWithParam
// would bring in a second copy of that base.
class SlideImageCacheNoKeyTest : public SlideImageCacheTest, public ::testing::WithParamInterface<NoKeyCase> {};

TEST_P(SlideImageCacheNoKeyTest, GivesNoKey) {
    // The file and the folder exist in every case, so a missing key comes from the condition the
    // case names and not from an absent file.
    test::writeFile(dir / "Talk.pptx", "x");
    fs::create_directory(dir / "Folder.pptx");
    auto path = GetParam().path;
    // An empty path must stay empty: joined to `dir` it would name the temporary folder and repeat
    // the folder case.
    if (path && !path->empty()) path = (dir / *path).string();
    EXPECT_EQ(cache.cacheKey(path, GetParam().isModified, GetParam().slideCount, PresenterAppType::powerPoint),
              std::nullopt);
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, SlideImageCacheNoKeyTest,
    ::testing::Values(NoKeyCase{"zeroSlides", "Talk.pptx", false, 0},
                      NoKeyCase{"negativeSlides", "Talk.pptx", false, -1}, NoKeyCase{"modified", "Talk.pptx", true, 5},
                      NoKeyCase{"absentPath", std::nullopt, false, 5}, NoKeyCase{"emptyPath", "", false, 5},
                      NoKeyCase{"missingFile", "Gone.pptx", false, 5}, NoKeyCase{"folder", "Folder.pptx", false, 5}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- store and restore ----

TEST_F(SlideImageCacheTest, StoreKeepsJpegFilesInTextOrderAndRestoreCopiesExactlyThose) {
    // Covers an extension in capitals, a hidden file, and numbers whose text order differs from
    // their page order. The contents differ in length, so the manifest's sizes can be told apart.
    const std::vector<std::pair<std::string, std::string>> images = {
        {"1.jpeg", "one"}, {"2.jpeg", "two!"}, {"10.jpeg", "ten"}, {"4.JPEG", "four"}, {".5.jpeg", "hidden"}};
    for (const auto& [name, content] : images) test::writeFile(source / name, content);
    test::writeFile(source / "3.jpg", "not jpeg extension");
    test::writeFile(source / "temp.pdf", "pdf");
    const std::string key(64, 'a');

    cache.store(key, source);

    const auto entry = entries / key;
    // Compared as exact text, so key order and spacing are fixed too. Names go by bytes: '.' sorts
    // before digits, which puts ".5.jpeg" first and "1.jpeg" before "10.jpeg", and "10.jpeg"
    // precedes "2.jpeg".
    EXPECT_EQ(test::readFile(entry / "manifest.json"),
              R"({"schemaVersion":1,"files":[{"name":".5.jpeg","size":6},{"name":"1.jpeg","size":3},)"
              R"({"name":"10.jpeg","size":3},{"name":"2.jpeg","size":4},{"name":"4.JPEG","size":4}]})");
    EXPECT_THAT(namesIn(dir / "SlideImageCache" / "staging"), IsEmpty());
    EXPECT_THAT(capture.texts(), IsEmpty());

    setModified(entry, 1000);
    // It has the right extension but is not in the manifest. Restore must go by the list, not by
    // what the folder holds.
    test::writeFile(entry / "stray.jpeg", "not listed");
    EXPECT_TRUE(cache.restore(key, destination));
    EXPECT_THAT(namesIn(destination), ElementsAre(".5.jpeg", "1.jpeg", "10.jpeg", "2.jpeg", "4.JPEG"));
    for (const auto& [name, content] : images) EXPECT_EQ(test::readFile(destination / name), content) << name;
    EXPECT_GT(modifiedOf(entry).tv_sec, 1000) << "a hit makes the entry the newest";
}

TEST_F(SlideImageCacheTest, SourceWithoutJpegFilesStoresNothingLogsNothingAndDoesNotPrune) {
    // Two entries more than the default limit of 12, so a prune would be seen: all 14 must still
    // be there after the store.
    for (int i = 0; i < 14; ++i) sizedEntry("old" + std::to_string(i), 10, 1000 + i);
    test::writeFile(source / "temp.pdf", "pdf");
    cache.store(std::string(64, 'b'), source);
    EXPECT_EQ(namesIn(entries).size(), 14u);
    EXPECT_THAT(capture.texts(), IsEmpty());
}

TEST_F(SlideImageCacheTest, StoringAnExistingKeyKeepsTheOldEntry) {
    const std::string key(64, 'c');
    test::writeFile(source / "1.jpeg", "first");
    cache.store(key, source);
    // The same key with other content: the first entry wins, and the second attempt must leave
    // nothing in staging.
    test::writeFile(source / "1.jpeg", "second export");
    cache.store(key, source);

    EXPECT_EQ(test::readFile(entries / key / "1.jpeg"), "first");
    EXPECT_THAT(namesIn(dir / "SlideImageCache" / "staging"), IsEmpty());
}

TEST_F(SlideImageCacheTest, FailedStoreLogsPutsNothingInPlaceAndItsStagingGoesAtTheNextStore) {
    const std::string key(64, 'd');
    test::writeFile(dir / "outside.jpeg", "outside");
    test::writeFile(source / "1.jpeg", "one");
    fs::create_symlink(dir / "outside.jpeg", source / "2.jpeg");  // a link is not an image of the export

    cache.store(key, source);

    const auto failures = capture.matching("SlideImageCache: Failed to store entry: ");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].type, SystemLogSink::EntryType::error);  // warning level
    EXPECT_EQ(failures[0].category, "presentation");
    EXPECT_FALSE(fs::exists(entries / key));
    // The failed attempt's leftovers stay in staging, where restore does not look; the next store
    // clears them.
    EXPECT_EQ(namesIn(dir / "SlideImageCache" / "staging").size(), 1u);

    fs::remove(source / "2.jpeg");
    // The same key works on the second try because the failure put nothing under `entries` that
    // would count as an existing entry.
    cache.store(key, source);
    EXPECT_TRUE(fs::exists(entries / key / "1.jpeg"));
    EXPECT_THAT(namesIn(dir / "SlideImageCache" / "staging"), IsEmpty());
}

TEST_F(SlideImageCacheTest, NameThatIsNotUtf8FailsTheStoreWithALogInsteadOfACrash) {
    test::writeFile(source / "1.jpeg", "one");
    // Linux allows such bytes in a file name, but JSON text must be UTF-8, so the manifest cannot
    // hold it. One such name fails the whole store, although 1.jpeg alone would be fine.
    test::writeFile(source / "\xff\xfe.jpeg", "bad name");
    const std::string key(64, '5');
    cache.store(key, source);
    EXPECT_EQ(capture.count("SlideImageCache: Failed to store entry: "), 1u);
    EXPECT_FALSE(fs::exists(entries / key));
}

// A manifest to place beside a 1.jpeg of three bytes, "abc". Each case is wrong in one respect, so
// that one check must reject it.
struct InvalidEntry {
    const char* name;
    std::string manifest;
    // Here the manifest is right and the image itself is at fault.
    bool imageIsLink = false;
    friend void PrintTo(const InvalidEntry& c, std::ostream* os) { *os << c.name; }
};

// Adds the parameter to the cache fixture in the same way as the suite for missing keys.
class SlideImageCacheInvalidEntryTest : public SlideImageCacheTest,
                                        public ::testing::WithParamInterface<InvalidEntry> {};

TEST_P(SlideImageCacheInvalidEntryTest, RestoreMissesAndRemovesTheEntry) {
    const std::string key(64, 'e');
    // Three bytes, like the listed image: when 1.jpeg is a link to this file, the size matches and
    // only the check for a link can reject it.
    test::writeFile(dir / "secret", "abc");
    const auto entry = makeEntry(key, {{"1.jpeg", "abc"}}, GetParam().manifest);
    if (GetParam().imageIsLink) {
        fs::remove(entry / "1.jpeg");
        fs::create_symlink(dir / "secret", entry / "1.jpeg");
    }

    EXPECT_FALSE(cache.restore(key, destination));

    // symlink_status looks at the path itself, so even a dangling link left there would count as
    // still present.
    EXPECT_FALSE(fs::exists(fs::symlink_status(entry)));
    EXPECT_THAT(namesIn(destination), IsEmpty());
    // Removing the entry must delete the link and not the file it points to.
    EXPECT_EQ(test::readFile(dir / "secret"), "abc");
    // A bad entry is an ordinary miss and stays silent, unlike a failed copy, which is logged.
    EXPECT_THAT(capture.texts(), IsEmpty());
}

// The version must be an integer, so 1.0 fails although it equals 1. In "nameWithNul" the raw
// string leaves the escape for the JSON reader to turn into a NUL; a C path call would stop there
// and find the real 1.jpeg with its matching size.
INSTANTIATE_TEST_SUITE_P(
    Manifests, SlideImageCacheInvalidEntryTest,
    ::testing::Values(
        InvalidEntry{"schemaVersion2", R"({"schemaVersion":2,"files":[{"name":"1.jpeg","size":3}]})"},
        InvalidEntry{"schemaVersionFraction", R"({"schemaVersion":1.0,"files":[{"name":"1.jpeg","size":3}]})"},
        InvalidEntry{"emptyFiles", R"({"schemaVersion":1,"files":[]})"},
        InvalidEntry{"sizeOneByteOff", R"({"schemaVersion":1,"files":[{"name":"1.jpeg","size":4}]})"},
        InvalidEntry{"sizeAsText", R"({"schemaVersion":1,"files":[{"name":"1.jpeg","size":"3"}]})"},
        InvalidEntry{"missingSize", R"({"schemaVersion":1,"files":[{"name":"1.jpeg"}]})"},
        InvalidEntry{"missingFiles", R"({"schemaVersion":1})"},
        InvalidEntry{"listedFileMissing", R"({"schemaVersion":1,"files":[{"name":"2.jpeg","size":3}]})"},
        InvalidEntry{"nameWithSlash", R"({"schemaVersion":1,"files":[{"name":"../../secret","size":3}]})"},
        InvalidEntry{"nameDotDot", R"({"schemaVersion":1,"files":[{"name":"..","size":3}]})"},
        InvalidEntry{"nameDot", R"({"schemaVersion":1,"files":[{"name":".","size":3}]})"},
        InvalidEntry{"nameEmpty", R"({"schemaVersion":1,"files":[{"name":"","size":3}]})"},
        InvalidEntry{"nameWithNul", R"({"schemaVersion":1,"files":[{"name":"1.jpeg\u0000x","size":3}]})"},
        InvalidEntry{"notJson", "schemaVersion=1"}, InvalidEntry{"array", "[1]"},
        InvalidEntry{"imageIsALink", R"({"schemaVersion":1,"files":[{"name":"1.jpeg","size":3}]})", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SlideImageCacheTest, ManifestReaderIgnoresUnknownKeysOrderAndSpacing) {
    // A manifest need not look the way encodeManifest writes it: only the version and each file's
    // name and size count.
    const auto manifest = SlideImageCache::decodeManifest(
        R"( { "files" : [ { "size" : 3 , "extra" : true, "name" : "1.jpeg" } ], "note": "x", "schemaVersion" : 1 } )");
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->files, (std::vector<SlideImageCache::Manifest::File>{{"1.jpeg", 3}}));
    // Encoding and decoding again must give an equal manifest, so the two functions have to change
    // together.
    EXPECT_EQ(SlideImageCache::decodeManifest(SlideImageCache::encodeManifest(*manifest)), manifest);
}

TEST_F(SlideImageCacheTest, MissingEntryAndKeysThatLeaveTheEntriesFolderMiss) {
    // A well-formed key, but `entries` does not exist yet: that is a plain miss.
    EXPECT_FALSE(cache.restore(std::string(64, 'f'), destination));
    fs::create_directories(entries);
    // Lies in the cache's root, which the key ".." names. As restore removes entries it finds
    // invalid, accepting such a key would delete this file with the whole cache.
    test::writeFile(dir / "SlideImageCache" / "keep", "k");
    // "" and "." name the `entries` folder itself, ".." and "../.." its parents, and "a/b" a
    // folder inside another entry.
    for (const std::string key : {"", ".", "..", "../..", "a/b"}) {
        EXPECT_FALSE(cache.restore(key, destination)) << key;
        cache.store(key, source);
    }
    EXPECT_TRUE(fs::exists(dir / "SlideImageCache" / "keep"));
    EXPECT_TRUE(fs::exists(entries));
}

TEST_F(SlideImageCacheTest, CopyFailureOnRestoreLogsMissesAndKeepsTheEntry) {
    const std::string key(64, '1');
    makeEntry(key, {{"1.jpeg", "one"}, {"2.jpeg", "two"}},
              R"({"schemaVersion":1,"files":[{"name":"1.jpeg","size":3},{"name":"2.jpeg","size":3}]})");
    // The destination already holds 2.jpeg, here a link to a file outside that must not be written through.
    test::writeFile(dir / "outside", "outside");
    // The copy must refuse a name that is already taken, not open it, since opening would follow
    // the link.
    fs::create_symlink(dir / "outside", destination / "2.jpeg");

    EXPECT_FALSE(cache.restore(key, destination));

    EXPECT_EQ(capture.count("SlideImageCache: Failed to restore entry: "), 1u);
    // The first image was copied before the second failed. A restore that returns false can thus
    // leave files in the destination, and the caller must allow for them.
    EXPECT_EQ(test::readFile(destination / "1.jpeg"), "one");
    EXPECT_EQ(test::readFile(dir / "outside"), "outside");
    // The fault lies with the destination, so the entry stays for a later restore.
    EXPECT_TRUE(fs::exists(entries / key / "manifest.json"));
}

// ---- pruning ----

TEST_F(SlideImageCacheTest, ThirteenSmallEntriesLoseTheOldest) {
    // Together 13,000 bytes, far below the byte limit, so only the limit of 12 entries applies.
    // "e0" has the earliest time, 5000.
    for (int i = 0; i < 13; ++i) sizedEntry("e" + std::to_string(i), 1000, 5000 + i);
    cache.prune();
    const auto left = namesIn(entries);
    EXPECT_EQ(left.size(), 12u);
    EXPECT_EQ(std::count(left.begin(), left.end(), "e0"), 0);
}

TEST_F(SlideImageCacheTest, NewestEntryStaysWhateverItsSizeAndOnceOverTheLimitEveryOlderOneGoes) {
    // Alone above the limit of 536,870,912 bytes, yet kept as the newest. The running total is
    // then already over, so the older entries go too, though they hold only 10 bytes and 1 byte.
    sizedEntry("huge", 600'000'000, 3000);
    sizedEntry("small", 10, 2000);
    sizedEntry("tiny", 1, 1000);
    cache.prune();
    EXPECT_THAT(namesIn(entries), ElementsAre("huge"));
}

TEST_F(SlideImageCacheTest, OfTwoEntriesOverTheByteLimitTheOlderGoes) {
    // Either entry fits alone, but together they make 600,000,000 bytes, over the limit of
    // 536,870,912.
    sizedEntry("older", 300'000'000, 1000);
    sizedEntry("newer", 300'000'000, 2000);
    cache.prune();
    EXPECT_THAT(namesIn(entries), ElementsAre("newer"));
}

TEST_F(SlideImageCacheTest, HiddenItemsAndNonRegularChildrenAreNeitherPrunedNorCounted) {
    // The oldest and by far the biggest item: it would be the first to go if hidden names were
    // treated as entries.
    sizedEntry(".hidden", 900'000'000, 1);
    sizedEntry("newer", 100, 3000);
    sizedEntry("older", 100, 2000);
    // A link inside an entry counts nothing, even to a big file.
    sparseFile(dir / "big", 900'000'000);
    // Adding the link also sets the folder's time to now, which keeps "newer" the newest.
    fs::create_symlink(dir / "big", entries / "newer" / "big.jpeg");
    // A second cache on the same root with a limit of 1000 bytes. The two visible entries count
    // 200; had the link's target been counted, "older" would have gone.
    SlideImageCache small(12, 1000, dir / "SlideImageCache");
    small.prune();
    EXPECT_THAT(namesIn(entries), ElementsAre(".hidden", "newer", "older"));
}

TEST_F(SlideImageCacheTest, RestoreMakesAnEntryTheNewestForPruning) {
    const std::string oldKey(64, '2'), newKey(64, '3');
    makeEntry(oldKey, {{"1.jpeg", "one"}}, R"({"schemaVersion":1,"files":[{"name":"1.jpeg","size":3}]})");
    makeEntry(newKey, {{"1.jpeg", "one"}}, R"({"schemaVersion":1,"files":[{"name":"1.jpeg","size":3}]})");
    // Set after both entries are complete, because writing their files moves the folders' times.
    setModified(entries / oldKey, 1000);
    setModified(entries / newKey, 2000);

    ASSERT_TRUE(cache.restore(oldKey, destination));
    // With room for one entry, prune keeps the newest. That is `oldKey` only because the restore
    // moved its time from 1000 to now, past the 2000 of `newKey`.
    SlideImageCache one(1, SlideImageCache::kDefaultMaxTotalBytes, dir / "SlideImageCache");
    one.prune();
    EXPECT_THAT(namesIn(entries), ElementsAre(oldKey));
}

TEST_F(SlideImageCacheTest, StorePrunesWithTheNewEntryKept) {
    // Exactly at the limit, so the entry stored next is the thirteenth. It is the newest, and the
    // oldest, "e0", has to make room.
    for (int i = 0; i < 12; ++i) sizedEntry("e" + std::to_string(i), 10, 1000 + i);
    test::writeFile(source / "1.jpeg", "new");
    cache.store(std::string(64, '4'), source);
    const auto left = namesIn(entries);
    EXPECT_EQ(left.size(), 12u);
    EXPECT_EQ(std::count(left.begin(), left.end(), std::string(64, '4')), 1);
    EXPECT_EQ(std::count(left.begin(), left.end(), "e0"), 0);
}

// Uses no fixture, since it only reads the defaults of a cache built without arguments.
TEST(SlideImageCacheDefaults, LivesInTheCachesFolderWithTheManagersLimits) {
    const char* cacheHome = std::getenv("XDG_CACHE_HOME");
    // An unset, empty or relative value skips the test: the XDG rules let only absolute paths
    // count, so the expected folder could not be built from it.
    if (!cacheHome || *cacheHome != '/') GTEST_SKIP() << "needs the test environment's XDG_CACHE_HOME";
    const SlideImageCache cache;
    EXPECT_EQ(cache.rootDirectory, fs::path(cacheHome) / "vantorelle-desktop" / "SlideImageCache");
    EXPECT_EQ(cache.maxEntryCount, 12);
    // 512 * 1024 * 1024 bytes, that is 512 MiB.
    EXPECT_EQ(cache.maxTotalBytes, 536'870'912);
}

}  // namespace
}  // namespace vt
