#include "app/view_models/text_wrap.h"

#include <gtest/gtest.h>

#include <string>

namespace vt {
namespace {

std::string word(char c, int length) { return std::string(static_cast<std::size_t>(length), c); }

struct WrapCase {
    const char* name;
    std::string text;
    std::string expected;
};

void PrintTo(const WrapCase& c, std::ostream* os) { *os << c.name; }

class WrapTextTest : public ::testing::TestWithParam<WrapCase> {};

TEST_P(WrapTextTest, WrapsAtFiftyCharactersAndFourLines) {
    EXPECT_EQ(wrapText(GetParam().text, 50, 4), GetParam().expected);
}

const std::string a25 = word('a', 25), b24 = word('b', 24), b25 = word('b', 25), c60 = word('c', 60);
const std::string w9 = "wwwwwwwww";  // with a space, five of these fill a line of 49

INSTANTIATE_TEST_SUITE_P(
    Cases, WrapTextTest,
    ::testing::Values(
        WrapCase{"empty", "", ""}, WrapCase{"only_white_space", " \t\n\r\u00a0\u2003 ", ""},
        WrapCase{"runs_of_white_space_collapse", "  one\t\ttwo \n\n three\r\nfour ", "one two three four"},
        WrapCase{"no_break_space_and_ideographic_space_split", "one\u00a0two\u3000three", "one two three"},
        WrapCase{"twenty_five_and_twenty_four_fit_one_line", a25 + " " + b24, a25 + " " + b24},
        WrapCase{"twenty_five_and_twenty_five_need_two_lines", a25 + " " + b25, a25 + "\n" + b25},
        WrapCase{"long_word_alone", c60, c60},
        WrapCase{"long_word_after_others_starts_a_line", "short words " + c60 + " end",
                 "short words\n" + c60 + "\nend"},
        WrapCase{"exactly_four_lines_no_ellipsis", a25 + " " + a25 + " " + a25 + " " + a25,
                 a25 + "\n" + a25 + "\n" + a25 + "\n" + a25},
        WrapCase{"five_lines_cut_to_four_with_ellipsis", a25 + " " + a25 + " " + a25 + " " + a25 + " " + a25,
                 a25 + "\n" + a25 + "\n" + a25 + "\n" + a25 + " \u2026"},
        WrapCase{"later_words_that_fit_are_dropped_too", a25 + " " + a25 + " " + a25 + " " + a25 + " " + b25 + " x",
                 a25 + "\n" + a25 + "\n" + a25 + "\n" + a25 + " \u2026"},
        // Each "é" below is e + combining acute: two code points, one character.
        WrapCase{"combining_marks_count_once",
                 std::string(24, 'x') + " " +
                     [] {
                         std::string s;
                         for (int i = 0; i < 25; ++i) s += "e\u0301";
                         return s;
                     }(),
                 std::string(24, 'x') + " " +
                     [] {
                         std::string s;
                         for (int i = 0; i < 25; ++i) s += "e\u0301";
                         return s;
                     }()},
        // A family emoji is one character of many code points and bytes.
        WrapCase{"emoji_sequence_counts_once",
                 std::string(47, 'x') + " \U0001F468\u200D\U0001F469\u200D\U0001F467\U0001F44D",
                 std::string(47, 'x') + " \U0001F468\u200D\U0001F469\u200D\U0001F467\U0001F44D"},
        WrapCase{"invalid_utf8_is_replaced", "bad\xff byte", "bad\uFFFD byte"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WrapTextTest, NeverMoreLinesThanAskedFor) {
    std::string text;
    for (int i = 0; i < 40; ++i) text += w9 + " ";
    const auto wrapped = wrapText(text, 50, 4);
    EXPECT_EQ(std::count(wrapped.begin(), wrapped.end(), '\n'), 3);
    EXPECT_TRUE(wrapped.ends_with(" \u2026"));
}

TEST(GraphemeCountTest, CountsUserPerceivedCharacters) {
    EXPECT_EQ(graphemeCount(""), 0);
    EXPECT_EQ(graphemeCount("abc"), 3);
    EXPECT_EQ(graphemeCount("e\u0301"), 1);
    EXPECT_EQ(graphemeCount("\U0001F1E9\U0001F1EA"), 1);  // a flag: two regional indicators
    EXPECT_EQ(graphemeCount("\r\n"), 1);
}

}  // namespace
}  // namespace vt
