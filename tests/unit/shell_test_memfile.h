// An anonymous in-memory file for the host's writer tests: what was written, and when.
#pragma once

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace ombrel::shell::testing {

// Owns a memfd for its whole lifetime, so a test can hand fd() to a writer and then read back the
// size or the bytes through the same descriptor.
class MemFile {
public:
    MemFile() : fd_(::memfd_create("ombrel-test", MFD_CLOEXEC)) {}
    ~MemFile() { ::close(fd_); }
    MemFile(const MemFile&) = delete;
    MemFile& operator=(const MemFile&) = delete;

    int fd() const { return fd_; }

    size_t Size() const {
        struct stat status {};
        ::fstat(fd_, &status);
        return static_cast<size_t>(status.st_size);
    }

    std::string Contents() const {
        std::string contents(Size(), '\0');
        // pread takes its own offset, so reading leaves the shared file position where the next
        // write continues.
        const ssize_t got = ::pread(fd_, contents.data(), contents.size(), 0);
        contents.resize(got < 0 ? 0 : static_cast<size_t>(got));
        return contents;
    }

private:
    int fd_;
};

}  // namespace ombrel::shell::testing
