/*
 * Checks how the slide export folder is created and emptied on a real file system, with attention
 * to links. Each fixture test starts with an existing base folder and no SlidesData in it, plants
 * some state, calls prepareSlidesDataDirectory or removeDirectoryContents, and inspects what is
 * left. A second tree beside the base serves as the target of planted links, and its files are
 * read back to show that a deletion did not reach through them. The last test leaves the fixture
 * and works on the default location.
 */
#include "presentation/export/slides_data_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/standard_folders.h"
#include "presentation/export/pdf_fixture.h"
#include "support/temp_dir.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

// symlink_status looks at the entry itself, so a link to an empty folder does not count as a real
// one.
bool isEmptyRealFolder(const fs::path& folder) {
    return fs::is_directory(fs::symlink_status(folder)) && fs::is_empty(folder);
}

// lstat reads the entry without following a link. A failed lstat gives 0, so comparing two results
// means something only when the path exists both times.
ino_t inodeOf(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A folder outside the export folder that links may point at; it must survive every case.
struct Outside {
    explicit Outside(const fs::path& at) : folder(at) {
        fs::create_directories(folder / "deeper");
        test::writeFile(folder / "precious.txt", "precious");
        test::writeFile(folder / "deeper" / "also.txt", "also");
    }
    bool intact() const {
        return test::readFile(folder / "precious.txt") == "precious" &&
               test::readFile(folder / "deeper" / "also.txt") == "also";
    }
    fs::path folder;
};

class SlidesDataDirectoryTest : public ::testing::Test {
protected:
    test::TempDir dir;
    // base, slides and outside are built from dir, so dir must stay declared before them.
    fs::path base = dir / "base";
    fs::path slides = base / "SlidesData";
    Outside outside{dir / "outside"};
    void SetUp() override { fs::create_directories(base); }
};

TEST_F(SlidesDataDirectoryTest, CreatesTheFolderWhenMissing) {
    EXPECT_EQ(prepareSlidesDataDirectory(base), slides);
    EXPECT_TRUE(isEmptyRealFolder(slides));
}

TEST_F(SlidesDataDirectoryTest, EmptiesAnExistingFolderInPlaceHiddenEntriesAndSubfoldersIncluded) {
    fs::create_directories(slides / "sub" / ".hiddenSub" / "deep");
    test::writeFile(slides / "1.jpeg", "a");
    test::writeFile(slides / ".hidden", "b");
    test::writeFile(slides / "sub" / ".hiddenSub" / "deep" / "x", "c");
    // The same inode before and after shows that the folder was emptied in place; deleting and
    // recreating it would satisfy the emptiness check alone.
    const auto inode = inodeOf(slides);

    EXPECT_EQ(prepareSlidesDataDirectory(base), slides);
    EXPECT_TRUE(isEmptyRealFolder(slides));
    EXPECT_EQ(inodeOf(slides), inode);
}

TEST_F(SlidesDataDirectoryTest, PlainFileOfThatNameIsReplacedByAnEmptyFolder) {
    test::writeFile(slides, "not a folder");
    EXPECT_EQ(prepareSlidesDataDirectory(base), slides);
    EXPECT_TRUE(isEmptyRealFolder(slides));
}

TEST_F(SlidesDataDirectoryTest, LinksAreRemovedAsLinksAndNeverFollowed) {
    struct Case {
        const char* name;
        void (*plant)(const fs::path& slides, const fs::path& outside);
    };
    const Case cases[] = {
        {"link to a folder in place of SlidesData",
         [](const fs::path& s, const fs::path& o) { fs::create_directory_symlink(o, s); }},
        {"link to a file in place of SlidesData",
         [](const fs::path& s, const fs::path& o) { fs::create_symlink(o / "precious.txt", s); }},
        {"dangling link in place of SlidesData",
         [](const fs::path& s, const fs::path& o) { fs::create_symlink(o / "nothing", s); }},
        {"links inside SlidesData",
         [](const fs::path& s, const fs::path& o) {
             fs::create_directories(s / "sub");
             fs::create_directory_symlink(o, s / "folderLink");
             fs::create_symlink(o / "precious.txt", s / "fileLink");
             fs::create_directory_symlink(o / "deeper", s / "sub" / "nested");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a free path. remove_all deletes a link left there as a link, so this
        // cleanup cannot touch the outside tree either.
        fs::remove_all(slides);
        c.plant(slides, outside.folder);

        EXPECT_EQ(prepareSlidesDataDirectory(base), slides);

        EXPECT_TRUE(isEmptyRealFolder(slides));
        EXPECT_TRUE(outside.intact());
    }
}

TEST_F(SlidesDataDirectoryTest, RemoveDirectoryContentsKeepsTheFolderAndAcceptsAMissingOne) {
    fs::create_directories(slides / "a" / "b");
    test::writeFile(slides / ".x", "x");
    removeDirectoryContents(slides);
    EXPECT_TRUE(isEmptyRealFolder(slides));

    EXPECT_NO_THROW(removeDirectoryContents(dir / "does-not-exist"));
}

TEST_F(SlidesDataDirectoryTest, RemoveDirectoryContentsRefusesALinkInPlaceOfTheFolder) {
    fs::create_directory_symlink(outside.folder, slides);
    std::error_code error;
    // The error_code overload reports the refusal through its argument; the overload without one
    // throws for the same link, which shows that the link is still there.
    removeDirectoryContents(slides, error);
    EXPECT_TRUE(error);
    EXPECT_TRUE(outside.intact());
    EXPECT_THROW(removeDirectoryContents(slides), fs::filesystem_error);
}

TEST_F(SlidesDataDirectoryTest, MissingBaseFolderIsAnError) {
    // Only SlidesData itself may be created: a missing parent is reported, not made.
    EXPECT_THROW(prepareSlidesDataDirectory(dir / "no-base"), fs::filesystem_error);
    std::error_code error;
    prepareSlidesDataDirectory(dir / "no-base", error);
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

TEST_F(SlidesDataDirectoryTest, EntryThatCannotBeRemovedStopsTheEmptyingWithItsError) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    // A subfolder whose entries cannot be removed: the error comes back and
    // the entries listed after it stay.
    fs::create_directories(slides / "locked");
    test::writeFile(slides / "locked" / "stuck", "s");
    // Read and execute let the entries be listed, but without write permission on the folder none
    // can be unlinked.
    fs::permissions(slides / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_THROW(prepareSlidesDataDirectory(base), fs::filesystem_error);
    EXPECT_TRUE(fs::exists(slides / "locked" / "stuck"));
    // Write permission has to come back before the tree can be deleted at clean-up.
    fs::permissions(slides / "locked", fs::perms::owner_all);
}

TEST(SlidesDataDirectoryDefault, LivesInThePrivateTemporaryFolder) {
    std::error_code error;
    const auto privateFolder = folders::privateTemporaryDirectory(error);
    ASSERT_TRUE(privateFolder) << error.message();
    const auto slides = prepareSlidesDataDirectory();
    EXPECT_EQ(slides, *privateFolder / "SlidesData");
    EXPECT_TRUE(isEmptyRealFolder(slides));
}

}  // namespace
}  // namespace vt
