// Splitting command lines into words: blanks, tabs and double quotes.
#include <gtest/gtest.h>

#include "shell/words.h"
#include "tests/support/table_row.h"

namespace ombrel::shell {
namespace {

// Checks SplitWords against a table of lines and the exact words, in order, that each must give.
struct SplitCase {
    const char* line;
    std::vector<std::string> words;
};
TABLE_ROW_PRINTS(SplitCase, row.line)

class SplitWordsTest : public ::testing::TestWithParam<SplitCase> {};

// The whole vectors are compared, so an extra or missing empty word fails as well.
TEST_P(SplitWordsTest, GivesTheWords) {
    const SplitCase& c = GetParam();
    EXPECT_EQ(SplitWords(c.line), c.words) << "line [" << c.line << "]";
}

// Quotes group characters without ending a word: a"b c"d e gives "ab cd" and "e". An empty pair
// standing alone is an empty word, yet inside x""y it adds nothing. An unclosed quote runs to the
// end of the line, trailing blanks included.
INSTANTIATE_TEST_SUITE_P(
    Lines, SplitWordsTest,
    ::testing::Values(
        SplitCase{"", {}}, SplitCase{"   \t ", {}}, SplitCase{"type a.txt", {"type", "a.txt"}},
        SplitCase{"  dir   -w  ", {"dir", "-w"}}, SplitCase{"copy\ta\t\tb", {"copy", "a", "b"}},
        SplitCase{"type \"my file.txt\"", {"type", "my file.txt"}},
        SplitCase{"grep \"\" a", {"grep", "", "a"}}, SplitCase{"a \"\"", {"a", ""}},
        SplitCase{"a\"b c\"d e", {"ab cd", "e"}}, SplitCase{"\"tab\there\"", {"tab\there"}},
        SplitCase{"type \"open end  ", {"type", "open end  "}}, SplitCase{"x\"\"y", {"xy"}},
        SplitCase{"del *.*", {"del", "*.*"}}, SplitCase{"caf\xE9 \x80", {"caf\xE9", "\x80"}}));

}  // namespace
}  // namespace ombrel::shell
