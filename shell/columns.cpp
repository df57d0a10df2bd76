// The column count of the wide listing, from --columns or the terminal's width; the
// completion list in columns.
#include "shell/columns.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cwchar>
#include <string_view>
#include <vector>

namespace ombrel::shell {
namespace {
constexpr int16_t kColumnsOffTerminal = 4;
constexpr int kAssumedWidth = 80;  // a terminal that does not say its width
constexpr size_t kGap = 2;  // blanks after the longest name

// The cells a name takes on the terminal: a character its own width (two for most CJK),
// a byte that starts no character one.
size_t CellsOf(std::string_view name) {
    std::mbstate_t state{};
    size_t cells = 0;
    for (size_t i = 0; i < name.size();) {
        wchar_t character = 0;
        const size_t used = std::mbrtowc(&character, name.data() + i, name.size() - i, &state);
        if (used == 0 || used > name.size() - i) {
            state = std::mbstate_t{};
            ++i;
            ++cells;
            continue;
        }
        const int width = ::wcwidth(character);
        cells += width < 0 ? 1 : static_cast<size_t>(width);
        i += used;
    }
    return cells;
}

}  // namespace

int TerminalWidth(int fd) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return kAssumedWidth;
    return size.ws_col;
}

std::string NamesInColumns(std::span<const std::string> names, int width) {
    if (names.empty()) return {};
    std::vector<size_t> cells;
    for (const std::string& name : names) cells.push_back(CellsOf(name));
    const size_t column = *std::max_element(cells.begin(), cells.end()) + kGap;
    const size_t line = width > 0 ? static_cast<size_t>(width) : 0;
    // A line filled to its last cell leaves the cursor there, or on the next line,
    // depending on the terminal: one column fewer, as readline has it.
    size_t per_line = line / column;
    if (per_line > 1 && per_line * column == line) --per_line;
    per_line = std::max<size_t>(per_line, 1);
    const size_t lines = (names.size() + per_line - 1) / per_line;
    std::string text;
    for (size_t row = 0; row < lines; ++row) {
        for (size_t at = row; at < names.size(); at += lines) {
            text += names[at];
            if (at + lines < names.size()) text.append(column - cells[at], ' ');
        }
        text += '\n';
    }
    return text;
}

int16_t ColumnsForWidth(int width) {
    return static_cast<int16_t>(std::clamp((width + 8) / 24, 1, 7));
}

ColumnCount::ColumnCount(std::optional<int16_t> fixed, int stdout_fd)
    : fixed_(fixed), fd_(stdout_fd), terminal_(!fixed && ::isatty(stdout_fd) != 0) {}

int16_t ColumnCount::Current() const {
    if (fixed_) return *fixed_;
    if (!terminal_) return kColumnsOffTerminal;
    // Asked anew each time: the window may have been resized since the last listing.
    return ColumnsForWidth(TerminalWidth(fd_));
}

}  // namespace ombrel::shell
