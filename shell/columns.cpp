// The column count of the wide listing, from --columns or the terminal's width.
#include "shell/columns.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace ombrel::shell {
namespace {
constexpr int16_t kColumnsOffTerminal = 4;
constexpr int kAssumedWidth = 80;  // a terminal that does not say its width
}  // namespace

int16_t ColumnsForWidth(int width) {
    return static_cast<int16_t>(std::clamp((width + 8) / 24, 1, 7));
}

ColumnCount::ColumnCount(std::optional<int16_t> fixed, int stdout_fd)
    : fixed_(fixed), fd_(stdout_fd), terminal_(!fixed && ::isatty(stdout_fd) != 0) {}

int16_t ColumnCount::Current() const {
    if (fixed_) return *fixed_;
    if (!terminal_) return kColumnsOffTerminal;
    winsize size{};
    // Asked anew each time: the window may have been resized since the last listing.
    if (::ioctl(fd_, TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
        return ColumnsForWidth(kAssumedWidth);
    return ColumnsForWidth(size.ws_col);
}

}  // namespace ombrel::shell
