// Share modes over OFD locks. Each open holds read locks on the marker bytes that
// describe it; a new open tests (as a write lock would) the bytes it conflicts with.
// OFD locks belong to the open file description, so the test also sees other handles
// of this process, and a handle's locks go away with its last descriptor.
#include "platform/src/dos_share.h"

#include <fcntl.h>

#include "platform/kernel.h"

namespace ombrel::dos {
namespace {

constexpr off_t kMarkerBase = 0x7FFFFFFF00000000;
enum Marker : off_t { kHasReader = 0, kHasWriter = 1, kDeniesRead = 2, kDeniesWrite = 3 };

struct flock MarkerLock(short type, Marker marker) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = kMarkerBase + marker;
    lock.l_len = 1;
    return lock;
}

// A file system without lock support shares freely rather than refusing every open.
bool HeldByOther(int fd, Marker marker) {
    struct flock lock = MarkerLock(F_WRLCK, marker);
    if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) return false;
    return lock.l_type != F_UNLCK;
}

void Hold(int fd, Marker marker) {
    struct flock lock = MarkerLock(F_RDLCK, marker);
    (void)::fcntl(fd, F_OFD_SETLK, &lock);
}

}  // namespace

std::optional<ShareRequest> ShareRequestOf(int16_t mode, bool reads, bool writes) {
    ShareRequest request{reads, writes, false, false};
    switch (mode & 0x70) {
        case OF_SHARE_COMPAT:
        case OF_SHARE_DENY_NONE:
            break;
        case OF_SHARE_EXCLUSIVE:
            request.denies_read = request.denies_write = true;
            break;
        case OF_SHARE_DENY_WRITE:
            request.denies_write = true;
            break;
        case OF_SHARE_DENY_READ:
            request.denies_read = true;
            break;
        default:
            return std::nullopt;
    }
    return request;
}

Status ClaimShare(int fd, const ShareRequest& request) {
    const bool conflict = (request.reads && HeldByOther(fd, kDeniesRead)) ||
                          (request.writes && HeldByOther(fd, kDeniesWrite)) ||
                          (request.denies_read && HeldByOther(fd, kHasReader)) ||
                          (request.denies_write && HeldByOther(fd, kHasWriter));
    if (conflict) return Status{DOSERR_SHARING_VIOLATION};
    if (request.reads) Hold(fd, kHasReader);
    if (request.writes) Hold(fd, kHasWriter);
    if (request.denies_read) Hold(fd, kDeniesRead);
    if (request.denies_write) Hold(fd, kDeniesWrite);
    return Status{};
}

}  // namespace ombrel::dos
