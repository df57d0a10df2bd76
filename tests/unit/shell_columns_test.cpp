// The answer to WM_HOST_GETCOLUMNS: --columns, the terminal's width, or 4 off a terminal;
// the columns of the names Tab lists.
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <string>
#include <vector>

#include "shell/columns.h"
#include "tests/support/table_row.h"

namespace ombrel::shell {
namespace {

// Covers three layout rules: how many listing columns fit a width, which count wins when one is
// given or the output is no terminal, and how names are laid out down and then across. The first
// two are plain numbers; NamesInColumns returns the finished text, so its cases compare every
// space and newline. The last test needs a UTF-8 locale, because cell widths depend on LC_CTYPE.
struct WidthCase {
    int width;
    int16_t columns;
};
TABLE_ROW_PRINTS(WidthCase, row.width)

class ColumnsForWidthTest : public ::testing::TestWithParam<WidthCase> {};

// The first name takes 16 cells, each further one 24 with its tab expanded.
TEST_P(ColumnsForWidthTest, FitsNamesOfTwentyFourCellsWithTheirTabs) {
    EXPECT_EQ(ColumnsForWidth(GetParam().width), GetParam().columns)
        << "width " << GetParam().width;
}

// n columns need 16 + 24 * (n - 1) cells: 40 gives 2, 88 gives 4, and 132 gives 5 because a sixth
// would need 136. The result never falls below 1, even at width 0, and stays at 7 for 1000.
INSTANTIATE_TEST_SUITE_P(Widths, ColumnsForWidthTest,
                         ::testing::Values(WidthCase{0, 1}, WidthCase{10, 1}, WidthCase{39, 1},
                                           WidthCase{40, 2}, WidthCase{79, 3}, WidthCase{80, 3},
                                           WidthCase{88, 4}, WidthCase{132, 5},
                                           WidthCase{160, 7}, WidthCase{1000, 7}));

TEST(ColumnCountTest, AGivenCountWinsAndAPipeGetsFour) {
    int pipe_fds[2];
    // The write end of a pipe serves as an output that is not a terminal.
    ASSERT_EQ(::pipe(pipe_fds), 0);
    EXPECT_EQ(ColumnCount(3, pipe_fds[1]).Current(), 3);
    EXPECT_EQ(ColumnCount(std::nullopt, pipe_fds[1]).Current(), 4);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
}

struct LayoutCase {
    const char* name;
    std::vector<std::string> names;
    int width;
    std::string text;
};
TABLE_ROW_PRINTS(LayoutCase, row.name)

class NamesInColumnsTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(NamesInColumnsTest, FillsColumnsDownThenAcrossWithinTheWidth) {
    const LayoutCase& c = GetParam();
    EXPECT_EQ(NamesInColumns(c.names, c.width), c.text) << c.name;
}

// The longest name has 10 cells, so with two spaces between columns each column takes 12.
const std::vector<std::string> kFive = {"a1.txt", "a22.txt", "a333.txt", "a4444.txt", "a55555.txt"};

// At width 30 two columns take 24 cells and three would take 36, so five names make three rows.
// The last name of a row gets no padding.
INSTANTIATE_TEST_SUITE_P(
    Layouts, NamesInColumnsTest,
    ::testing::Values(
        LayoutCase{"AllOnOneLine", kFive, 80,
                   "a1.txt      a22.txt     a333.txt    a4444.txt   a55555.txt\n"},
        LayoutCase{"TwoColumnsDownThenAcross", kFive, 30,
                   "a1.txt      a4444.txt\na22.txt     a55555.txt\na333.txt\n"},
        // Two columns of 12 would fill 24 cells to the end.
        LayoutCase{"AFullLineIsOneColumnLess", kFive, 24,
                   "a1.txt\na22.txt\na333.txt\na4444.txt\na55555.txt\n"},
        LayoutCase{"TwoColumnsWithACellToSpare", kFive, 25,
                   "a1.txt      a4444.txt\na22.txt     a55555.txt\na333.txt\n"},
        LayoutCase{"ANameWiderThanTheLineStandsAlone", {"abcdefghij", "x"}, 5, "abcdefghij\nx\n"},
        LayoutCase{"NoWidthAtAll", {"a", "b"}, 0, "a\nb\n"},
        LayoutCase{"RowsEvenlyFilled", {"a", "b", "c", "d", "e", "f"}, 12, "a  c  e\nb  d  f\n"},
        LayoutCase{"Nothing", {}, 80, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Names are measured in the cells they take, not in bytes: "日本" takes four cells.
TEST(NamesInColumnsTest, MeasuresWideCharactersByTheirCells) {
    const std::string saved = std::setlocale(LC_CTYPE, nullptr);
    // A failed setlocale changes nothing, so leaving here needs no restore.
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    const std::vector<std::string> names = {"ab.txt", "\xE6\x97\xA5\xE6\x9C\xAC.txt"};
    const std::string text = NamesInColumns(names, 80);
    std::setlocale(LC_CTYPE, saved.c_str());
    // The second name takes 8 cells, which makes a column of 10 and four spaces after "ab.txt".
    // Counted as 10 bytes it would make six.
    EXPECT_EQ(text, "ab.txt    \xE6\x97\xA5\xE6\x9C\xAC.txt\n");
}

}  // namespace
}  // namespace ombrel::shell
