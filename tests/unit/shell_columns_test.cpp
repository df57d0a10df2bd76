// The answer to WM_HOST_GETCOLUMNS: --columns, the terminal's width, or 4 off a terminal.
#include <gtest/gtest.h>
#include <unistd.h>

#include "shell/columns.h"

namespace ombrel::shell {
namespace {

struct WidthCase {
    int width;
    int16_t columns;
};

class ColumnsForWidthTest : public ::testing::TestWithParam<WidthCase> {};

// The first name takes 16 cells, each further one 24 with its tab expanded.
TEST_P(ColumnsForWidthTest, FitsNamesOfTwentyFourCellsWithTheirTabs) {
    EXPECT_EQ(ColumnsForWidth(GetParam().width), GetParam().columns)
        << "width " << GetParam().width;
}

INSTANTIATE_TEST_SUITE_P(Widths, ColumnsForWidthTest,
                         ::testing::Values(WidthCase{0, 1}, WidthCase{10, 1}, WidthCase{39, 1},
                                           WidthCase{40, 2}, WidthCase{79, 3}, WidthCase{80, 3},
                                           WidthCase{88, 4}, WidthCase{132, 5},
                                           WidthCase{160, 7}, WidthCase{1000, 7}));

TEST(ColumnCountTest, AGivenCountWinsAndAPipeGetsFour) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    EXPECT_EQ(ColumnCount(3, pipe_fds[1]).Current(), 3);
    EXPECT_EQ(ColumnCount(std::nullopt, pipe_fds[1]).Current(), 4);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
}

}  // namespace
}  // namespace ombrel::shell
