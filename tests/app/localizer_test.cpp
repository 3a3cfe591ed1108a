/*
 * Checks that a text lookup gives real words for known keys, and that filling a format string
 * copes with arguments that do not match it. The lookup returns the key itself when it has no
 * text.
 */
#include "app/localizer.h"

#include <gtest/gtest.h>

namespace vt::test {
namespace {

TEST(LocalizerTest, KnownKeysHaveTextsAndAMissingKeyShowsItself) {
    EXPECT_EQ(localized("quit"), "Quit");
    EXPECT_EQ(localized("no_such_key"), "no_such_key");
    // A key without a text would come back unchanged, so being different from the key is the proof
    // that a text exists.
    for (auto key : {"show_qr_code", "allow_new_requests", "help", "check_for_updates", "grant_permissions",
                     "paired_devices", "about_title", "qr_popover_title", "error_generating_code_title"})
        EXPECT_NE(localized(key), key) << key;
}

struct FormatCase {
    const char* format;
    std::vector<std::string> arguments;
    const char* expected;
};

class FormatCheckedTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatCheckedTest, PlaceholdersAreFilledInOrderAndAMismatchNeverFails) {
    EXPECT_EQ(formatChecked(GetParam().format, GetParam().arguments), GetParam().expected);
}

// With one argument for "%d of %d" the second placeholder stays as written, and surplus arguments
// are dropped. An inserted "%d" is not scanned again.
INSTANTIATE_TEST_SUITE_P(Formats, FormatCheckedTest,
                         ::testing::Values(FormatCase{"%d paired phones", {"3"}, "3 paired phones"},
                                           FormatCase{"%@ and %lld", {"a", "12"}, "a and 12"},
                                           FormatCase{"%d of %d", {"1"}, "1 of %d"},
                                           FormatCase{"no placeholder", {"x", "y"}, "no placeholder"},
                                           FormatCase{"100%% %@", {"done"}, "100% done"},
                                           FormatCase{"%s stays, trailing %", {"x"}, "%s stays, trailing %"},
                                           FormatCase{"%@", {"%d"}, "%d"}));

}  // namespace
}  // namespace vt::test
