// Writing a whole text to a file descriptor, for the console and the trace.
#pragma once

#include <cstddef>

namespace ombrel::shell {

// Writes everything, going on after interrupted and partial writes. A failing descriptor
// loses the text: there is nobody left to tell.
void WriteAll(int fd, const char* data, size_t size);

}  // namespace ombrel::shell
