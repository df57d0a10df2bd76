// How many names the wide listing of dir puts on one line, and the columns of the names
// Tab lists at the prompt.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace ombrel::shell {

// The width in cells of the terminal on `fd`; 80 when it does not say.
int TerminalWidth(int fd);

// The names (in the terminal's encoding) laid out as bash lists completions: columns
// as wide as the longest name and two blanks, filled top to bottom and then left to
// right, as many as fit `width` without filling a line to its end, one at the least; no
// padding after the last name of a line. Each line ends in "\n".
std::string NamesInColumns(std::span<const std::string> names, int width);

// The first name of a line takes 16 cells, each further one a tab and 16, 24 cells once
// the tab is expanded: N names need 24 N - 8 cells, so (width + 8) / 24, from 1 to 7.
int16_t ColumnsForWidth(int width);

// The answer to WM_HOST_GETCOLUMNS: --columns when given, else from the width of the
// terminal on `stdout_fd`, else 4 when standard output is no terminal.
class ColumnCount {
public:
    ColumnCount(std::optional<int16_t> fixed, int stdout_fd);
    int16_t Current() const;

private:
    std::optional<int16_t> fixed_;
    int fd_;
    // Whether standard output is a terminal does not change while the host runs; the
    // wide listing asks once per name, so this is not asked each time.
    bool terminal_ = false;
};

}  // namespace ombrel::shell
