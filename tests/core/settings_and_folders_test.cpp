/*
 * Tests a JSON settings store, the lookup of per-user folders and the escaping of text for logs.
 * The store puts values written to a file above defaults registered on an instance; tests open
 * another instance on the same file to see what was really saved, or to stand in for another
 * process. A settings file that can't be used is moved aside and the defaults take over. The
 * folder tests change environment variables of the whole process and restore them through
 * EnvGuard.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "core/standard_folders.h"
#include "core/text.h"
#include "core/user_defaults.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace vt {
namespace {

TEST(UserDefaultsTest, RegisteredValuesAnswerUntilAValueIsWrittenAndWrittenValuesPersist) {
    test::TempDir tmp;
    // The `config` folder doesn't exist yet, so the first write has to create it.
    const auto file = tmp / "config" / "settings.json";
    {
        UserDefaults defaults(file);
        defaults.registerDefaults({{"AllowRequests", true}, {"SelectedProfile", 0}, {"OnboardingCompletedV2", false}});
        EXPECT_TRUE(defaults.boolForKey("AllowRequests"));
        EXPECT_EQ(defaults.integerForKey("SelectedProfile"), 0);
        EXPECT_FALSE(defaults.boolForKey("Missing"));
        EXPECT_EQ(defaults.integerForKey("Missing"), 0);
        defaults.setBool("AllowRequests", false);
        defaults.setInteger("SelectedProfile", 2);
        EXPECT_FALSE(defaults.boolForKey("AllowRequests"));
    }
    UserDefaults reopened(file);
    reopened.registerDefaults({{"AllowRequests", true}});
    EXPECT_FALSE(reopened.boolForKey("AllowRequests")) << "a stored value wins over the registered one";
    EXPECT_EQ(reopened.integerForKey("SelectedProfile"), 2);
    reopened.removeObject("AllowRequests");
    // Removing the stored value uncovers the registered one again.
    EXPECT_TRUE(reopened.boolForKey("AllowRequests"));
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
}

TEST(UserDefaultsTest, TwoProcessesWritingTheSameFileKeepEachOthersKeys) {
    test::TempDir tmp;
    const auto file = tmp / "settings.json";
    // Each store stands for one process: it read the file once, at its start.
    UserDefaults first(file);
    // Opened before `first` writes, so its copy in memory lacks the keys that follow. Saving that
    // copy as a whole would erase SelectedProfile; a write has to start from what the file holds
    // now.
    UserDefaults second(file);
    first.setInteger("SelectedProfile", 2);
    second.setBool("AllowRequests", false);
    first.setBool("OnboardingCompletedV2", true);
    second.removeObject("OnboardingCompletedV2");

    UserDefaults reopened(file);
    EXPECT_EQ(reopened.integerForKey("SelectedProfile"), 2) << "the presenter choice survives the other's writes";
    // objectForKey rather than boolForKey, which answers false for a missing key too.
    EXPECT_EQ(reopened.objectForKey("AllowRequests"), nlohmann::json(false));
    EXPECT_FALSE(reopened.objectForKey("OnboardingCompletedV2")) << "a removal is a change like any other";
    EXPECT_EQ(second.integerForKey("SelectedProfile"), 2) << "a write also brings the other's keys in";

    // Writers on several threads at once (each its own store, as processes would be) lose nothing.
    std::vector<std::thread> writers;
    for (int i = 0; i < 4; ++i) {
        // `i` is captured by value since the loop changes it while the thread runs; `file` may be
        // a reference because the threads are joined before it goes away.
        writers.emplace_back([&file, i] {
            UserDefaults own(file);
            for (int k = 0; k < 10; ++k) own.setInteger("w" + std::to_string(i) + "_" + std::to_string(k), k);
        });
    }
    for (auto& writer : writers) writer.join();
    UserDefaults after(file);
    for (int i = 0; i < 4; ++i) {
        // Comparing objects tells a lost key from a stored 0 when k is 0; integerForKey would give
        // 0 for both.
        for (int k = 0; k < 10; ++k)
            EXPECT_EQ(after.objectForKey("w" + std::to_string(i) + "_" + std::to_string(k)), nlohmann::json(k));
    }
}

TEST(UserDefaultsTest, WrongTypesReadAsTheNeutralValue) {
    test::TempDir tmp;
    UserDefaults defaults(tmp / "s.json");
    defaults.set("SelectedProfile", "two");
    defaults.set("Flag", 1);
    // Far outside the range of a 64-bit integer; converting it directly would be undefined
    // behaviour, so it reads as 0.
    defaults.set("Huge", 1e300);
    EXPECT_EQ(defaults.integerForKey("SelectedProfile"), 0);
    EXPECT_TRUE(defaults.boolForKey("Flag"));
    EXPECT_EQ(defaults.integerForKey("Huge"), 0);
    EXPECT_EQ(defaults.stringForKey("SelectedProfile"), "two");
}

struct CorruptSettingsCase {
    const char* name;
    std::string content;
    const char* problem;  // as the log line words it
};

// nested(2) gives {"SelectedProfile":[[]]}: the object adds one level to the arrays. The limit
// lies between 31 arrays, which load, and 32, which are refused.
std::string nested(int levels) {
    return "{\"SelectedProfile\":" + std::string(levels, '[') + std::string(levels, ']') + "}";
}

class CorruptSettingsTest : public ::testing::TestWithParam<CorruptSettingsCase> {};

TEST_P(CorruptSettingsTest, IsKeptAsideAndTheApplicationStartsWithDefaults) {
    test::TempDir tmp;
    test::LogCapture logs;
    const auto file = tmp / "settings.json";
    const auto aside = file.string() + ".corrupt";
    std::ofstream(file) << GetParam().content;

    UserDefaults defaults(file);
    defaults.registerDefaults({{"AllowRequests", true}, {"SelectedProfile", 0}});
    EXPECT_TRUE(defaults.boolForKey("AllowRequests"));
    EXPECT_EQ(defaults.objectForKey("SelectedProfile"), nlohmann::json(0));
    // Writing creates a new settings file; the copy aside is read only afterwards, so it must have
    // come through that write unchanged.
    defaults.setBool("AllowRequests", false);

    std::ifstream kept(aside);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()),
              GetParam().content);
    EXPECT_TRUE(logs.hasExact(
        AppLogLevel::warning, LogChannel::general(),
        std::string("UserDefaults: Settings file ") + GetParam().problem + "; moved aside; file=" + aside))
        << logs.dump();
    UserDefaults reopened(file);
    EXPECT_FALSE(reopened.boolForKey("AllowRequests")) << "the new file is a readable store";
}

INSTANTIATE_TEST_SUITE_P(
    Files, CorruptSettingsTest,
    ::testing::Values(CorruptSettingsCase{"NotJson", "{ not json", "is not a JSON object"},
                      CorruptSettingsCase{"AnArray", "[1, 2]", "is not a JSON object"},
                      // Deep enough to overflow the stack when a value is copied or the store dumped.
                      CorruptSettingsCase{"NestedDeeply", nested(100'000), "nests its values too deeply"},
                      CorruptSettingsCase{"JustPastTheLimit", nested(32), "nests its values too deeply"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UserDefaultsTest, ValuesNestedWithinTheLimitLoad) {
    test::TempDir tmp;
    const auto file = tmp / "settings.json";
    std::ofstream(file) << nested(31);
    UserDefaults defaults(file);
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".corrupt"));
    EXPECT_TRUE(defaults.objectForKey("SelectedProfile").has_value());
}

TEST(UserDefaultsTest, ConcurrentWritersLeaveAReadableFile) {
    test::TempDir tmp;
    const auto file = tmp / "s.json";
    {
        UserDefaults defaults(file);
        // Here the threads share one store, unlike the writers above, so its handling of
        // simultaneous calls is under test. Each thread has a key of its own and ends with 49,
        // whatever the interleaving.
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 50; ++i) defaults.setInteger("k" + std::to_string(t), i);
            });
        for (auto& th : threads) th.join();
    }
    UserDefaults reopened(file);
    for (int t = 0; t < 4; ++t) EXPECT_EQ(reopened.integerForKey("k" + std::to_string(t)), 49);
}

// Sets an environment variable for the length of a scope. The destructor also runs when an ASSERT
// leaves the test early. The name isn't copied, so it must outlive the guard, as string literals
// do.
class EnvGuard {
public:
    EnvGuard(const char* name, const std::string& value) : name_(name) {
        // Copied before setenv, which may invalidate the pointer from getenv. An unset variable
        // leaves `old_` empty and is unset again at the end, rather than set to an empty string.
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~EnvGuard() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(StandardFoldersTest, FollowXdgVariablesAndIgnoreRelativeOnes) {
    EnvGuard config("XDG_CONFIG_HOME", "/x/config");
    // Relative, so it is ignored and the cache folder falls back to .cache under HOME.
    EnvGuard cache("XDG_CACHE_HOME", "relative/cache");
    EnvGuard home("HOME", "/home/someone");
    EXPECT_EQ(folders::configDirectory(), "/x/config/vantorelle-desktop");
    EXPECT_EQ(folders::cachesDirectory(), "/home/someone/.cache/vantorelle-desktop");
}

TEST(StandardFoldersTest, PrivateTemporaryFolderIsCreatedPrivateAndLinksAreRefused) {
    test::TempDir tmp;
    EnvGuard runtime("XDG_RUNTIME_DIR", tmp.path().string());
    std::error_code ec;
    const auto dir = folders::privateTemporaryDirectory(ec);
    ASSERT_TRUE(dir) << ec.message();
    EXPECT_EQ(*dir, tmp / "vantorelle-desktop");
    struct stat st {};
    ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A loose mode is narrowed.
    ::chmod(dir->c_str(), 0755);
    ASSERT_TRUE(folders::privateTemporaryDirectory(ec));
    ::lstat(dir->c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A link planted in its place is never followed.
    std::filesystem::remove(*dir);
    std::filesystem::create_directories(tmp / "elsewhere");
    std::filesystem::create_directory_symlink(tmp / "elsewhere", *dir);
    EXPECT_FALSE(folders::privateTemporaryDirectory(ec));
    EXPECT_TRUE(ec);

    // So is a plain file.
    std::filesystem::remove(*dir);
    std::ofstream(*dir) << "x";
    EXPECT_FALSE(folders::privateTemporaryDirectory(ec));
}

TEST(TextTest, LogSafeAndJsonQuoting) {
    EXPECT_EQ(logSafeText("a\r\nb\tc\x7f"), "a\\r\\nb\\tc\\u007f");
    // Characters that reorder or break the text around them show as escapes; others stay.
    EXPECT_EQ(logSafeText("\u202Eevil\u2066x\u2069\u200F\u2028\u0085"),
              "\\u202eevil\\u2066x\\u2069\\u200f\\u2028\\u0085");
    // Hebrew letters run from right to left but are ordinary text, so they stay, unlike the
    // invisible direction controls above.
    EXPECT_EQ(logSafeText("caf\u00E9 \U0001F600 \u05E9\u05DC\u05D5\u05DD"),
              "caf\u00E9 \U0001F600 \u05E9\u05DC\u05D5\u05DD");
    // Each byte of a broken sequence gets its own U+FFFD: the cut-off E2 82 gives two, and the
    // three bytes of the surrogate U+D800 below give three.
    EXPECT_EQ(sanitizedUtf8("ok \xE2\x82\xAC \xE2\x82 end"), "ok \xE2\x82\xAC \xEF\xBF\xBD\xEF\xBF\xBD end");
    EXPECT_EQ(sanitizedUtf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a lone surrogate
    EXPECT_EQ(jsonQuoted("a/b\"c\\\x01"), "\"a/b\\\"c\\\\\\u0001\"");
}

}  // namespace
}  // namespace vt
