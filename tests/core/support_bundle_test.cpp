/*
 * Checks how support archives are built, kept within a size limit, named, recognised and pruned,
 * using real folders and real zip files. The fixture gives each test a temporary root with a log
 * path and a support path below it, and builders whose clock stands still at kNow. A typical test
 * writes day files, builds an archive directly or through an asio executor, then compares the
 * archive's entries and what remains in the support folder. Failure tests look at the error's kind
 * and at leftovers, since a failed build must clean up after itself. The name tests call static
 * functions of the builder and need no folder.
 */
#include "core/support_bundle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zip.h>

#include <asio/bind_executor.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>

#include "support/temp_dir.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using TimePoint = system_clock::time_point;

// 2025-01-31T12:00:00Z
const TimePoint kNow = TimePoint(seconds(1738281600)) + hours(12);
// This is kNow in the form makeBundleName gives, with 000 for the milliseconds. Tests hand it in
// themselves, so the archive, staging and candidates names they look for all follow from it.
constexpr const char* kName = "vantorelle-desktop-support-20250131-120000-000";

// The day is padded to two digits so that name order is date order: day 9 gives 20250109, which
// sorts before 20250110. The month is fixed to January 2025, so days run from 1 to 31, and 31 is
// the day of kNow.
std::string dayFileName(int day) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "mac-app-202501%02d.jsonl", day);
    return buf;
}

// Bytes no compressor can shrink, so archive sizes follow file sizes.
std::string incompressible(std::size_t size, unsigned seed) {
    // A fixed seed gives the same bytes in every run, so archive sizes do not vary between runs.
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (auto& c : bytes) c = static_cast<char>(random() & 0xFF);
    return bytes;
}

// The archive's entry names and the text of one of them.
struct ArchiveContents {
    // Sorted by readArchive, so expected lists must be sorted too.
    std::vector<std::string> names;
    // Stays empty when the archive has no diagnostics entry.
    std::string diagnostics;
};

// Returns a value, so it cannot use the ASSERT macros, which need a void function. An archive that
// won't open is recorded as a failure and gives empty contents, and the calling test runs on.
ArchiveContents readArchive(const fs::path& archive) {
    ArchiveContents contents;
    int error = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &error);
    if (!za) {
        ADD_FAILURE() << "cannot open " << archive << ": " << error;
        return contents;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) contents.names.emplace_back(zip_get_name(za, i, 0));
    if (zip_file_t* f = zip_fopen(za, SupportBundleBuilder::kDiagnosticsFileName, 0)) {
        char buf[4096];
        // zip_fread gives the number of bytes read, 0 at the end and -1 on an error. Both of the
        // latter end the loop, so a read error shows up as a text that is too short.
        for (zip_int64_t n; (n = zip_fread(f, buf, sizeof buf)) > 0;) contents.diagnostics.append(buf, std::size_t(n));
        zip_fclose(f);
    }
    // The names from zip_get_name belong to the archive and die with it here, which is why they
    // were copied into strings above.
    zip_close(za);
    std::sort(contents.names.begin(), contents.names.end());
    return contents;
}

// Sets an entry's own modification time (a link's, not its target's).
void setAge(const fs::path& path, TimePoint now, hours age) {
    // Whole seconds are enough, as the ages in use are days; the nanoseconds are set to 0.
    const auto t = duration_cast<seconds>((now - age).time_since_epoch()).count();
    struct timespec times[2] = {{t, 0}, {t, 0}};
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class SupportBundleTest : public ::testing::Test {
protected:
    // The parameter hides the member of the same name. The writer gets the same fixed clock as the
    // builder, so both agree on what today is.
    std::shared_ptr<JsonLinesFileLogWriter> makeWriter(const fs::path& logs) {
        return std::make_shared<JsonLinesFileLogWriter>(logs, "mac-app", AppLogLevel::information,
                                                        std::make_shared<SerialQueue>("test.writer"),
                                                        [] { return kNow; });
    }
    // The default limit suits tests that are not about size; the others pass a small one to force
    // files out or make the build fail.
    SupportBundleBuilder makeBuilder(std::int64_t maxBytes = SupportBundleBuilder::kDefaultMaxBundleBytes) {
        return SupportBundleBuilder(makeWriter(logs), support, maxBytes, [] { return kNow; });
    }
    void writeDayFile(int day, const std::string& contents) {
        // The log folder comes into being only here, so a test that writes no day file runs
        // without one.
        fs::create_directories(logs);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a build reads it.
        std::ofstream(logs / dayFileName(day), std::ios::binary) << contents;
    }
    // Nothing but the archives is left in the support folder.
    std::vector<std::string> supportEntries() const {
        std::vector<std::string> names;
        // Throws when the support folder does not exist, so a test that expects an empty list also
        // requires the folder itself to be there.
        for (const auto& e : fs::directory_iterator(support)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Must stay the first member: members are initialised in the order they are declared, and the
    // two paths below are made from it.
    test::TempDir tmp;
    fs::path logs = tmp / "Logs";
    // Two levels deep, and neither is created by the fixture.
    fs::path support = tmp / "private" / "Support";
};

// Twelve day files are on offer and eight may go in, so days 20 to 23 must be missing from the
// archive. notes.txt lies beside them to show that other files are passed over.
TEST_F(SupportBundleTest, HoldsDiagnosticsAndTheNewestDayFilesAndLeavesOnlyTheArchive) {
    for (int day = 20; day <= 31; ++day) writeDayFile(day, "{\"day\":" + std::to_string(day) + "}\n");
    std::ofstream(logs / "notes.txt") << "not a day file\n";
    // The run of blank lines and the non-ASCII letter would show any trimming or re-encoding on
    // the way into the archive.
    const std::string text = "Your message:\n\n\n\n\nDiagnostic information\n----------------\nÉ\n----------------";

    // Asynchronous, as the mail asks for it: the result comes back on the caller's executor.
    asio::io_context context;
    // Optional, so that a handler that never ran can be told from one that received an empty path.
    std::optional<fs::path> archive;
    std::exception_ptr error;
    // The builder is a temporary that is gone when this statement ends, so the work it started has
    // to carry on without it.
    makeBuilder().createBundle(kName, text, asio::bind_executor(context, [&](std::exception_ptr e, fs::path p) {
                                   error = e;
                                   archive = std::move(p);
                               }));
    // run() returns once the context has no work left. The pending build must therefore count as
    // work until the handler has run, or archive would still be unset below.
    context.run();
    ASSERT_FALSE(error);
    ASSERT_TRUE(archive);
    EXPECT_EQ(*archive, support / (std::string(kName) + ".zip"));

    const auto contents = readArchive(*archive);
    std::vector<std::string> expected = {"diagnostics.txt"};
    // "diagnostics.txt" sorts before "mac-app-...", so this list is already in the order
    // readArchive gives.
    for (int day = 24; day <= 31; ++day) expected.push_back(dayFileName(day));  // the eight newest
    EXPECT_EQ(contents.names, expected);
    EXPECT_EQ(contents.diagnostics, text);
    EXPECT_EQ(supportEntries(), std::vector<std::string>{std::string(kName) + ".zip"})
        << "the staging and candidates folders must be gone";
    // The mask drops bits outside the ordinary permissions. What remains must be exactly 0700:
    // full access for the owner and none for group or others.
    EXPECT_EQ(fs::status(support).permissions() & fs::perms::all, fs::perms::owner_all);
}

// Even an empty zip archive takes 22 bytes, so a limit of 10 makes every build fail, whatever it
// holds.
TEST_F(SupportBundleTest, AsynchronousFailureArrivesAsTheBundleError) {
    asio::io_context context;
    std::exception_ptr error;
    makeBuilder(10).createBundle(kName, "diagnostics",
                                 asio::bind_executor(context, [&](std::exception_ptr e, fs::path) { error = e; }));
    context.run();
    ASSERT_TRUE(error);
    // An exception of another type is not caught here; it escapes and GoogleTest reports the test
    // as failed.
    try {
        std::rethrow_exception(error);
    } catch (const SupportBundleError& e) {
        EXPECT_EQ(e.kind(), SupportBundleError::Kind::bundleTooLarge);
    }
}

// The bundle's thread lets go of the caller's handler and strand before the
// caller's run() can return: a caller may end its io_context right after.
// In the faulty order the sanitizers see the strand used after its context.
TEST_F(SupportBundleTest, TheCallersSideIsLetGoBeforeItsRunCanReturn) {
    // The order under test depends on how two threads interleave, so a single round could pass by
    // luck.
    for (int round = 0; round < 50; ++round) {
        // Declared outside the inner block because the handler holds a reference to it and it is
        // read after the context is gone.
        bool completed = false;
        {
            // The strand and then the context are destroyed at the end of this block, straight
            // after run() returns.
            asio::io_context context;
            auto strand = asio::make_strand(context);
            makeBuilder(10).createBundle(
                kName, "diagnostics",
                asio::bind_executor(strand, [&](std::exception_ptr, fs::path) { completed = true; }));
            context.run();
        }
        ASSERT_TRUE(completed);
    }
}

TEST_F(SupportBundleTest, AMissingLogFolderGivesDiagnosticsAlone) {
    const auto archive = makeBuilder().buildBundle(kName, "diagnostics");
    EXPECT_EQ(readArchive(archive).names, std::vector<std::string>{"diagnostics.txt"});
    // Building must only read the log folder, not create it.
    EXPECT_FALSE(fs::exists(logs));
}

// Day files of the given sizes (newest last) against a limit; which of them the archive keeps.
struct FitCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must differ from the other labels.
    const char* label;
    // Index i is written as day 24 + i, so eight sizes reach day 31 and a ninth would make a date
    // that does not exist.
    std::vector<std::size_t> sizes;  // day 24 upwards
    std::int64_t maxBytes;
    std::vector<int> keptDays;
};

class SupportBundleFitTest : public SupportBundleTest, public ::testing::WithParamInterface<FitCase> {};

TEST_P(SupportBundleFitTest, KeepsTheNewestFilesThatFit) {
    const auto& c = GetParam();
    // The index also serves as the seed, so files of equal size still differ in content.
    for (std::size_t i = 0; i < c.sizes.size(); ++i) writeDayFile(24 + int(i), incompressible(c.sizes[i], unsigned(i)));
    const auto archive = makeBuilder(c.maxBytes).buildBundle(kName, "diagnostics");
    std::vector<std::string> expected = {"diagnostics.txt"};
    for (int day : c.keptDays) expected.push_back(dayFileName(day));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(readArchive(archive).names, expected);
    // The limit is held against the finished archive, so the diagnostics and the zip format's own
    // bytes count as well as the day files.
    EXPECT_LE(std::int64_t(fs::file_size(archive)), c.maxBytes);
    EXPECT_EQ(supportEntries(), std::vector<std::string>{std::string(kName) + ".zip"});
}

constexpr std::size_t KiB = 1024;
// Files are tried from the newest back. In the third case day 27 takes 40 KiB, day 26 would bring
// it to 110 and is dropped, day 25 brings it to 90 and day 24 to 95, which leaves about 5 KiB for
// the rest of the archive. With NoneFit the archive still holds the diagnostics.
INSTANTIATE_TEST_SUITE_P(
    Cases, SupportBundleFitTest,
    ::testing::Values(FitCase{"AllFit", {10 * KiB, 10 * KiB, 10 * KiB}, 100 * KiB, {24, 25, 26}},
                      FitCase{"OnlyTheNewestIsTooLarge",
                              {4 * KiB, 4 * KiB, 4 * KiB, 4 * KiB, 4 * KiB, 4 * KiB, 4 * KiB, 300 * KiB},
                              100 * KiB,
                              {24, 25, 26, 27, 28, 29, 30}},
                      // The newest fits, the next one would overflow and is dropped, an older small one still goes in.
                      FitCase{"AnOlderSmallerFileFollowsADroppedOne",
                              {5 * KiB, 50 * KiB, 70 * KiB, 40 * KiB},
                              100 * KiB,
                              {24, 25, 27}},
                      FitCase{"NoneFit", {200 * KiB, 300 * KiB}, 100 * KiB, {}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(SupportBundleTest, ABundleThatCannotFitLeavesNothingBehind) {
    writeDayFile(31, "{}\n");
    try {
        // Day files can be left out to save room but the diagnostics cannot, so 4 KiB of
        // incompressible text against 20 bytes has to end in an error.
        makeBuilder(20).buildBundle(kName, incompressible(4 * KiB, 7));
        FAIL() << "expected bundleTooLarge";
    } catch (const SupportBundleError& e) {
        EXPECT_EQ(e.kind(), SupportBundleError::Kind::bundleTooLarge);
        EXPECT_STREQ(e.what(), "Support bundle is too large");
    }
    EXPECT_TRUE(supportEntries().empty());
}

TEST_F(SupportBundleTest, PrunesOnlyItsOwnEntriesOlderThanAWeekAndNeverThroughALink) {
    fs::create_directories(support);
    auto make = [&](const std::string& name, hours age, bool folder = false) {
        const auto path = support / name;
        if (folder) {
            // Filled two levels deep, so that pruning such a folder needs a recursive removal.
            fs::create_directories(path / "inner");
            std::ofstream(path / "inner" / "x") << "x";
        } else {
            std::ofstream(path) << "x";
        }
        // Comes last because creating something inside a folder renews that folder's modification
        // time.
        setAge(path, kNow, age);
        return path;
    };
    // Eight days is just past the one-week limit; the six-day-old archive below is just within it.
    make("vantorelle-desktop-support-20250123-100000-000.zip", hours(8 * 24));
    make("vantorelle-desktop-support-20250123-100000-001", hours(8 * 24), true);
    make("vantorelle-desktop-support-20250123-100000-002-candidates", hours(8 * 24), true);
    make("vantorelle-desktop-support-20250125-100000-000.zip", hours(6 * 24));
    // Begins like a bundle name but has no date stamp, so it stays although it is far older than a
    // week.
    make("vantorelle-desktop-supportive-notes.txt", hours(30 * 24));
    make("holiday.zip", hours(30 * 24));

    // An old link with a bundle's name, pointing at a folder of the user's outside: the link goes,
    // the folder and its files stay.
    const auto outside = tmp / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "precious.txt") << "keep";
    // The target is old too, so it cannot be its age that keeps it from being removed.
    setAge(outside / "precious.txt", kNow, hours(30 * 24));
    const auto link = support / "vantorelle-desktop-support-20250101-000000-000";
    fs::create_directory_symlink(outside, link);
    setAge(link, kNow, hours(30 * 24));
    // A young link to an old target stays: its own date counts.
    fs::create_symlink(outside / "precious.txt", support / "vantorelle-desktop-support-20250131-000000-000.zip");

    makeBuilder().pruneOldBundles();
    // Gone are the eight-day-old archive, the staging and candidates folders of the same age, and
    // the old link.
    EXPECT_EQ(supportEntries(), (std::vector<std::string>{
                                    "holiday.zip",
                                    "vantorelle-desktop-support-20250125-100000-000.zip",
                                    "vantorelle-desktop-support-20250131-000000-000.zip",
                                    "vantorelle-desktop-supportive-notes.txt",
                                }));
    EXPECT_TRUE(fs::exists(outside / "precious.txt"));
}

// Kiritimati is 14 hours ahead of UTC, so local time would give 20250201-040509 here: another day
// as well as another hour.
TEST(SupportBundleNames, SameInstantSameNameInEveryTimeZone) {
    const auto instant = TimePoint(seconds(1738332309)) + milliseconds(123);  // 2025-01-31T14:05:09.123Z
    const char* previous = std::getenv("TZ");
    // Copied because setenv may invalidate the pointer from getenv. The pointer is then only
    // tested for null, to tell an unset TZ from an empty one.
    const std::string saved = previous ? previous : "";
    ::setenv("TZ", "Pacific/Kiritimati", 1);
    ::tzset();
    const auto name = SupportBundleBuilder::makeBundleName(instant);
    // The time zone belongs to the whole process, so it is put back before any check, for the sake
    // of later tests.
    previous ? ::setenv("TZ", saved.c_str(), 1) : ::unsetenv("TZ");
    ::tzset();
    EXPECT_EQ(name, "vantorelle-desktop-support-20250131-140509-123");
    // The epoch shows that each part is padded with zeros, milliseconds to three digits.
    EXPECT_EQ(SupportBundleBuilder::makeBundleName(TimePoint(seconds(0))),
              "vantorelle-desktop-support-19700101-000000-000");
}

TEST(SupportBundleNames, RecognisesOnlyItsOwnEntries) {
    for (const char* name :
         {"vantorelle-desktop-support-20250131-140509-123", "vantorelle-desktop-support-20250131-140509-123.zip",
          "vantorelle-desktop-support-20250131-140509-123-candidates",
          "vantorelle-desktop-support-20250131-140509-123.zip.AbC123"})
        EXPECT_TRUE(SupportBundleBuilder::isBundleEntryName(name)) << name;
    // Each name breaks the form in one place: no stamp, an empty stamp, a date of seven digits, a
    // letter in the time, an underscore for a hyphen, a capital letter, and text in front.
    for (const char* name :
         {"vantorelle-desktop-support", "vantorelle-desktop-support-", "vantorelle-desktop-support-2025013-140509-123",
          "vantorelle-desktop-support-20250131-14050x-123", "vantorelle-desktop-support_20250131-140509-123",
          "Vantorelle-desktop-support-20250131-140509-123", "my-vantorelle-desktop-support-20250131-140509-123"})
        EXPECT_FALSE(SupportBundleBuilder::isBundleEntryName(name)) << name;
}

// Staging needs a private folder; whatever stands in its way fails the build with
// stagingFailed and leaves nothing of the build behind.
TEST_F(SupportBundleTest, StagingFailures) {
    {
        SCOPED_TRACE("support folder is a link");
        const auto elsewhere = tmp / "elsewhere";
        fs::create_directories(elsewhere);
        // A link can only be created in an existing folder, so the parent is made first and
        // support itself becomes the link.
        fs::create_directories(support.parent_path());
        fs::create_directory_symlink(elsewhere, support);
        try {
            makeBuilder().buildBundle(kName, "d");
            ADD_FAILURE() << "expected stagingFailed";
        } catch (const SupportBundleError& e) {
            EXPECT_EQ(e.kind(), SupportBundleError::Kind::stagingFailed);
        }
        EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing may be written through the link";
        // Removes the link and not its target, so the next block can create a real folder at this
        // path.
        fs::remove(support);
    }
    {
        SCOPED_TRACE("staging folder name taken by a file");
        fs::create_directories(support);
        // A plain file where the build wants its staging folder, so creating that folder has to
        // fail.
        std::ofstream(support / kName) << "in the way";
        try {
            makeBuilder().buildBundle(kName, "d");
            ADD_FAILURE() << "expected stagingFailed";
        } catch (const SupportBundleError& e) {
            EXPECT_EQ(e.kind(), SupportBundleError::Kind::stagingFailed);
            EXPECT_FALSE(e.underlying().empty());
        }
        // An empty folder means that the file standing in the way has been removed as well.
        EXPECT_TRUE(supportEntries().empty()) << "both temporary entries removed";
    }
    {
        SCOPED_TRACE("a name that would leave the support folder");
        EXPECT_THROW(makeBuilder().buildBundle("../escape", "d"), SupportBundleError);
        // This is where "../escape" would land when joined to the support folder.
        EXPECT_FALSE(fs::exists(support.parent_path() / "escape"));
    }
}

// A real write failure of the archive: the file-size limit lets the day files be
// copied but not the archive that holds all three. Runs in a child process of its own.
TEST_F(SupportBundleTest, AZipFailureIsReportedAndCleanedUp) {
    // In this style the child starts the test program afresh and runs this test up to EXPECT_EXIT,
    // so it does not inherit a fork of a process with running threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto body = [this] {
        // Each file of 100 KiB stays under the 150 KiB limit, while an archive of all three needs
        // about 300 KiB.
        for (int day = 29; day <= 31; ++day) writeDayFile(day, incompressible(100 * KiB, unsigned(day)));
        // By default this signal ends the process when a write passes the limit. Once ignored, the
        // write returns an error that the builder can report.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{150 * KiB, 150 * KiB};
        // Assertions that fail in the child do not reach the parent, so each check has its own
        // exit code, 10 to 15, and 0 means that all of them passed.
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(10);
        try {
            makeBuilder().buildBundle(kName, "diagnostics");
            std::_Exit(11);
        } catch (const SupportBundleError& e) {
            if (e.kind() != SupportBundleError::Kind::zipFailed) std::_Exit(12);
            if (e.underlying().empty()) std::_Exit(13);
        }
        if (fs::exists(support / kName) || fs::exists(support / (std::string(kName) + "-candidates"))) std::_Exit(14);
        if (fs::exists(support / (std::string(kName) + ".zip"))) std::_Exit(15);
        std::_Exit(0);
    };
    // Body runs only in the child, so the ignored signal and the lowered limit do not touch the
    // other tests. The empty pattern accepts any error output.
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vt
