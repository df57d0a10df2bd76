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

TEST_P(ColumnsForWidthTest, FitsNamesOfSeventeenColumns) {
    EXPECT_EQ(ColumnsForWidth(GetParam().width), GetParam().columns)
        << "width " << GetParam().width;
}

INSTANTIATE_TEST_SUITE_P(Widths, ColumnsForWidthTest,
                         ::testing::Values(WidthCase{0, 1}, WidthCase{10, 1}, WidthCase{32, 1},
                                           WidthCase{33, 2}, WidthCase{80, 4}, WidthCase{84, 5},
                                           WidthCase{118, 7}, WidthCase{132, 7},
                                           WidthCase{1000, 7}));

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
