// The DOS layer's plumbing: the last DOS error and the opens confined to a mount.
#include "platform/dos/core.h"

#include <linux/openat2.h>
#include <sys/syscall.h>

#include <cerrno>
#include <vector>

namespace ombrel::dos {
namespace {

// ReportStatus leaves this alone on success, so it keeps the code of an earlier failure until the
// next one is set.
int16_t g_last_error = 0;
// Latched by the first ENOSYS in OpenResolved; later opens then go straight to the walk.
bool g_openat2_missing = false;

// Drops empty and "." parts, so "a//./b/" gives {"a", "b"} and "." gives none. A ".." is kept for
// OpenByWalking to refuse.
std::vector<std::string> SplitRelative(const std::string& relative) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= relative.size()) {
        size_t slash = relative.find('/', start);
        if (slash == std::string::npos) slash = relative.size();
        std::string part = relative.substr(start, slash - start);
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = slash + 1;
    }
    return parts;
}

// Without openat2 we walk one name at a time and follow no symlink at all: stricter
// than the kernel's check, never looser. Our relative paths never hold "..".
int OpenByWalking(int root, const std::string& relative, int flags, mode_t mode) {
    const std::vector<std::string> parts = SplitRelative(relative);
    // A descriptor of our own for the root: the walk closes each directory as it moves on, and the
    // caller's `root` must stay open.
    UniqueFd current(::openat(root, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!current.valid()) return -errno;
    // The directory itself is meant. It is opened again because an O_PATH descriptor cannot be
    // read, and the caller's flags must apply.
    if (parts.empty()) {
        const int fd = ::openat(current.get(), ".", flags | O_CLOEXEC, mode);
        return fd >= 0 ? fd : -errno;
    }
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i] == "..") return -EXDEV;
        // O_DIRECTORY matters beside O_NOFOLLOW: with O_PATH alone, a symlink would be opened as
        // itself instead of failing with ENOTDIR.
        const int next = ::openat(current.get(), parts[i].c_str(),
                                  O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return -errno;
        current.reset(next);
    }
    if (parts.back() == "..") return -EXDEV;
    const int fd =
        ::openat(current.get(), parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    return fd >= 0 ? fd : -errno;
}

int OpenResolved(int root, const std::string& relative, int flags, mode_t mode, uint64_t resolve) {
    if (!g_openat2_missing) {
        struct open_how how {};
        how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
        // openat2 fails with EINVAL on a mode without O_CREAT, where openat ignores it.
        how.mode = (flags & O_CREAT) ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | resolve;
        const char* path = relative.empty() ? "." : relative.c_str();
        for (;;) {
            const long fd = ::syscall(SYS_openat2, root, path, &how, sizeof how);
            if (fd >= 0) return static_cast<int>(fd);
            // EAGAIN means a concurrent rename or mount kept the kernel from vouching for the
            // lookup, so it is tried again.
            if (errno == EINTR || errno == EAGAIN) continue;
            if (errno != ENOSYS) return -errno;
            g_openat2_missing = true;
            break;
        }
    }
    // The walk follows no symlink at all, which also serves the link-free variant.
    return OpenByWalking(root, relative, flags, mode);
}

}  // namespace

void SetLastDosError(int16_t code) {
    g_last_error = code;
}
int16_t LastDosError() {
    return g_last_error;
}

int OpenBeneath(int root, const std::string& relative, int flags, mode_t mode) {
    return OpenResolved(root, relative, flags, mode, 0);
}

int OpenBeneathWithoutLinks(int root, const std::string& relative, int flags) {
    return OpenResolved(root, relative, flags, 0, RESOLVE_NO_SYMLINKS);
}

// The empty name with AT_EMPTY_PATH makes statx describe `fd` itself, which works for O_PATH
// descriptors too.
bool StatFd(int fd, struct statx* out) {
    return ::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, out) == 0;
}

bool StatAt(int dir, const std::string& name, struct statx* out) {
    return ::statx(dir, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, out) == 0;
}

// ProcPath(7, "A.TXT") gives "/proc/self/fd/7/A.TXT", which holds only while descriptor 7 stays
// open.
std::string ProcPath(int fd, std::string_view name) {
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (!name.empty()) {
        path += '/';
        path += name;
    }
    return path;
}

// A parent of "." or "" adds no prefix, so names directly in the root stay bare: "." and "A" give
// "A".
std::string JoinRelative(std::string_view parent, std::string_view name) {
    if (parent.empty() || parent == ".") return std::string(name);
    std::string joined(parent);
    joined += '/';
    joined += name;
    return joined;
}

}  // namespace ombrel::dos
