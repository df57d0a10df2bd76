// Writing a whole text to a file descriptor.
#include "shell/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace ombrel::shell {

void WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
}

}  // namespace ombrel::shell
