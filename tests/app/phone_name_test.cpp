#include "app/view_models/phone_name.h"

#include <gtest/gtest.h>

namespace vt::test {
namespace {

const std::string kIsolate = "\u2068";
const std::string kPop = "\u2069";
const std::string kBreak = "\u200B";

std::string withoutBreaks(std::string text) {
    for (auto at = text.find(kBreak); at != std::string::npos; at = text.find(kBreak)) text.erase(at, kBreak.size());
    return text;
}

struct NameCase {
    const char* what;
    std::string name;
    std::string shown;  // between the isolates, break opportunities removed
};

class PhoneNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(PhoneNameTest, ShowsTheNameIsolatedWithItsControlsVisible) {
    const auto shown = shownPhoneName(GetParam().name);
    ASSERT_TRUE(shown.starts_with(kIsolate) && shown.ends_with(kPop)) << shown;
    EXPECT_EQ(withoutBreaks(shown.substr(kIsolate.size(), shown.size() - kIsolate.size() - kPop.size())),
              GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    HostileNames, PhoneNameTest,
    ::testing::Values(
        NameCase{"plain", "Ann's phone", "Ann's phone"}, NameCase{"markup stays text", "<b>Eve</b>", "<b>Eve</b>"},
        NameCase{"right-to-left override", "\u202Eenohp s'evE", "\\u202eenohp s'evE"},
        NameCase{"isolates and marks", "a\u2066b\u2069c\u200Fd\u061C", "a\\u2066b\\u2069c\\u200fd\\u061c"},
        NameCase{"line breaks and tabs", "Line 1\nLine 2\r\tend\u2028", "Line 1\\nLine 2\\r\\tend\\u2028"},
        NameCase{"C0 and C1 controls", std::string("a\x01") + "b\u0085", "a\\u0001b\\u0085"},
        NameCase{"emoji and a family sequence", "📱 Ann 👩‍👩‍👧", "📱 Ann 👩‍👩‍👧"},
        NameCase{"right-to-left script stays", "טלפון של דנה", "טלפון של דנה"},
        NameCase{"invalid UTF-8", "ab\xFF", "ab\uFFFD"},
        NameCase{"exactly the longest shown", std::string(kMaxShownNameLength, 'n'),
                 std::string(kMaxShownNameLength, 'n')},
        NameCase{"300 characters without spaces keep both ends", std::string(290, 'x') + "0123456789",
                 std::string(23, 'x') + "\u2026" + std::string(14, 'x') + "0123456789"},
        NameCase{"300 emoji",
                 [] {
                     std::string s;
                     for (int i = 0; i < 300; ++i) s += "😀";
                     return s;
                 }(),
                 [] {
                     std::string s;
                     for (int i = 0; i < 23; ++i) s += "😀";
                     s += "\u2026";
                     for (int i = 0; i < 24; ++i) s += "😀";
                     return s;
                 }()}),
    [](const auto& info) {
        std::string name;
        for (char c : std::string(info.param.what)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST(PhoneNameBreaksTest, OnlyLongRunsWithoutSpacesMayBreakAnywhere) {
    EXPECT_EQ(shownPhoneName("Ann's phone").find(kBreak), std::string::npos) << "words wrap whole";
    const auto longRun = shownPhoneName("Hi " + std::string(20, 'w'));
    EXPECT_TRUE(longRun.starts_with(kIsolate + "Hi w" + kBreak + "w")) << longRun;
    EXPECT_EQ(withoutBreaks(longRun), kIsolate + "Hi " + std::string(20, 'w') + kPop);
}

}  // namespace
}  // namespace vt::test
