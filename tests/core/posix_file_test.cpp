/*
 * Runs the descriptor helpers on real files in a temporary folder. A table puts several ways of
 * opening or writing by path through the same two situations, a regular file and a symbolic link,
 * and the link's target must come out unchanged whether the call succeeds or not. The other tests
 * cover refusal by file kind, ownership of descriptors, replacement through an aside file and
 * listing a folder. Functions that return an error code read as false on success, hence the
 * EXPECT_FALSE around calls that should work.
 */
#include "core/posix_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vt {
namespace {

// A missing file reads as an empty string, so a result of "" doesn't prove that the file exists.
std::string contentsOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeText(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// Tells that the number is in use in this process, not by which owner; the reuse checks below rest
// on that.
bool isOpenDescriptor(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Every way in through a path: true when it got a descriptor (or wrote the file).
struct PathCase {
    const char* name;
    // Only the replacement entry uses the folder: it needs a target beside the aside path under
    // test.
    std::function<bool(const std::filesystem::path&, const std::filesystem::path& folder)> open;
    // The aside name of a replacement is its own: a link there is removed, not written through.
    bool replacesLink = false;
};

const PathCase kPathCases[] = {
    {"openNoFollow", [](const auto& p, const auto&) { return openNoFollow(p, O_RDONLY).isOpen(); }},
    {"openRegularFile",
     [](const auto& p, const auto&) {
         std::error_code error;
         return openRegularFile(p, error).fd.isOpen() && !error;
     }},
    {"createFile truncate",
     [](const auto& p, const auto&) { return createFile(p, CreateMode::truncate, 0600).isOpen(); }},
    {"writeFile", [](const auto& p, const auto&) { return !writeFile(p, "written", 0600); }},
    {"replaceFile aside",
     [](const auto& p, const auto& folder) { return !replaceFile(folder / "target", p, "written", 0600, false); },
     true},
};

class PosixFilePathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(PosixFilePathTest, ARegularFileWorks) {
    test::TempDir tmp;
    writeText(tmp / "file", "old");
    EXPECT_TRUE(GetParam().open(tmp / "file", tmp.path()));
}

TEST_P(PosixFilePathTest, ALinkAtThePathIsNeverFollowed) {
    test::TempDir tmp;
    writeText(tmp / "elsewhere", "untouched");
    std::filesystem::create_symlink(tmp / "elsewhere", tmp / "link");
    EXPECT_EQ(GetParam().open(tmp / "link", tmp.path()), GetParam().replacesLink);
    EXPECT_EQ(contentsOf(tmp / "elsewhere"), "untouched");
}

INSTANTIATE_TEST_SUITE_P(Opens, PosixFilePathTest, ::testing::ValuesIn(kPathCases), [](const auto& info) {
    // GoogleTest doesn't allow spaces in test names: "replaceFile aside" becomes
    // "replaceFile_aside".
    std::string name = info.param.name;
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
});

TEST(PosixFileTest, OpenRegularFileRefusesAPipeAFolderAndALinkWithoutBlocking) {
    test::TempDir tmp;
    // A blocking read-only open of a pipe waits for a writer, so a helper without a non-blocking
    // open would hang here instead of failing.
    ASSERT_EQ(::mkfifo((tmp / "pipe").c_str(), 0600), 0);
    std::filesystem::create_directory(tmp / "folder");
    writeText(tmp / "file", "12345");
    std::filesystem::create_symlink(tmp / "file", tmp / "link");
    for (const char* name : {"pipe", "folder", "link"}) {
        std::error_code error;
        const auto file = openRegularFile(tmp / name, error);
        EXPECT_EQ(error, std::errc::invalid_argument) << name;
        EXPECT_FALSE(file.fd.isOpen()) << name;
    }
    std::error_code error;
    const auto missing = openRegularFile(tmp / "missing", error);
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    // `error` still holds the code of the missing file, so the check below also shows that success
    // clears it.
    const auto file = openRegularFile(tmp / "file", error);
    EXPECT_FALSE(error);
    EXPECT_EQ(file.size, 5u);
}

TEST(PosixFileTest, CreateExclusiveRefusesAnExistingFileAndTruncateEmptiesIt) {
    test::TempDir tmp;
    writeText(tmp / "file", "old contents");
    EXPECT_FALSE(createFile(tmp / "file", CreateMode::exclusive, 0600).isOpen());
    // Read straight after the failed call; the temporary, which held no descriptor, has been
    // destroyed by now and must not have changed errno.
    EXPECT_EQ(errno, EEXIST);
    EXPECT_TRUE(createFile(tmp / "file", CreateMode::truncate, 0600).isOpen());
    EXPECT_EQ(contentsOf(tmp / "file"), "");
}

TEST(PosixFileTest, ADescriptorIsClosedOnceWhateverHappensToItsOwners) {
    test::TempDir tmp;
    writeText(tmp / "file", "x");
    int number = -1;
    UniqueFd movedFrom = openNoFollow(tmp / "file", O_RDONLY);
    number = movedFrom.get();
    {
        const UniqueFd owner(std::move(movedFrom));
        EXPECT_EQ(owner.get(), number);
        EXPECT_FALSE(movedFrom.isOpen());
    }
    EXPECT_FALSE(isOpenDescriptor(number)) << "the last owner closes it";

    // The number is reused by the next open; an owner that closed or handed over
    // its descriptor must not close that one.
    UniqueFd closedEarly = openNoFollow(tmp / "file", O_RDONLY);
    const int reused = closedEarly.get();
    EXPECT_FALSE(closedEarly.close());
    const UniqueFd other = openNoFollow(tmp / "file", O_RDONLY);
    // POSIX hands out the lowest free number, so the new open gets the one just closed. Without
    // that the checks below would prove nothing, hence ASSERT.
    ASSERT_EQ(other.get(), reused);
    // A second close here would hit the descriptor that `other` now owns.
    closedEarly.reset();
    { UniqueFd gone(std::move(movedFrom)); }
    EXPECT_TRUE(isOpenDescriptor(other.get()));

    UniqueFd assigned = openNoFollow(tmp / "file", O_RDONLY);
    const int first = assigned.get();
    // The new file is opened before the old descriptor is closed, so the two numbers differ and
    // the check on `first` isn't fooled by reuse.
    assigned = openNoFollow(tmp / "file", O_RDONLY);
    EXPECT_FALSE(isOpenDescriptor(first)) << "assignment closes the descriptor it replaces";
    EXPECT_TRUE(assigned.isOpen());
}

TEST(PosixFileTest, ReplaceFileSwapsTheContentsAndLeavesNothingAside) {
    test::TempDir tmp;
    writeText(tmp / "settings", "old");
    writeText(tmp / "elsewhere", "untouched");
    std::filesystem::create_symlink(tmp / "elsewhere", tmp / "settings.tmp");
    EXPECT_FALSE(replaceFile(tmp / "settings", tmp / "settings.tmp", "new", 0600, true));
    EXPECT_EQ(contentsOf(tmp / "settings"), "new");
    EXPECT_EQ(contentsOf(tmp / "elsewhere"), "untouched");
    // symlink_status looks at the name itself; status would follow a leftover link to `elsewhere`.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(tmp / "settings.tmp")));
    EXPECT_EQ(std::filesystem::status(tmp / "settings").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // A folder in the way makes the rename fail: the old one stays and the aside file goes.
    std::filesystem::create_directory(tmp / "folder");
    writeText(tmp / "folder" / "inside", "kept");
    EXPECT_TRUE(replaceFile(tmp / "folder", tmp / "folder.part", "new", 0600, false));
    EXPECT_EQ(contentsOf(tmp / "folder" / "inside"), "kept");
    EXPECT_FALSE(std::filesystem::exists(tmp / "folder.part"));
}

TEST(PosixFileTest, FolderNamesListsEveryEntryAndLeavesTheFolderOpen) {
    test::TempDir tmp;
    writeText(tmp / "a", "");
    writeText(tmp / ".hidden", "");
    std::filesystem::create_directory(tmp / "sub");
    const auto folder = openNoFollow(tmp.path(), O_RDONLY | O_DIRECTORY);
    std::vector<std::string> names;
    EXPECT_FALSE(folderNames(folder.get(), names));
    // The system returns entries in no fixed order. Hidden names are part of the list, while "."
    // and ".." are left out.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "a", "sub"}));
    names.clear();
    // Works only if the reading position goes back to the start: copies of a descriptor made with
    // dup share it.
    EXPECT_FALSE(folderNames(folder.get(), names)) << "listed again through the same descriptor";
    EXPECT_EQ(names.size(), 3u);
    EXPECT_TRUE(isOpenDescriptor(folder.get()));
}

}  // namespace
}  // namespace vt
