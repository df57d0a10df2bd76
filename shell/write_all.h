// Writing a whole text to a file descriptor, for the console and the trace.
#pragma once

#include <cstddef>

namespace ombrel::shell {

// Writes everything, going on after interrupted and partial writes. Returns 0, or the
// errno of the write that failed (the rest of the text is lost).
int WriteAll(int fd, const char* data, size_t size);

}  // namespace ombrel::shell
