// Share modes over OFD locks. Each open holds read locks on the marker bytes that
// describe it; a new open tests (as a write lock would) the bytes it conflicts with.
// OFD locks belong to the open file description, so the test also sees other handles
// of this process, and a handle's locks go away with its last descriptor.
#include "platform/dos/files/share.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/api/kernel.h"

namespace ombrel::dos {
namespace {

constexpr off_t kMarkerBase = 0x7FFFFFFF00000000;
enum Marker : off_t { kHasReader = 0, kHasWriter = 1, kDeniesRead = 2, kDeniesWrite = 3 };
// Every open also holds the byte of its process here, so that an open can tell the
// other processes' opens from this one's: OFD locks name no owner.
constexpr off_t kProcessBase = kMarkerBase + 0x1000;

// A set of markers, one bit each.
using Markers = unsigned;
constexpr Markers Bit(Marker marker) {
    return 1u << marker;
}

// Calls `lock` once for each run of adjacent markers in `set` (start, length): one
// system call covers what would otherwise take one per marker.
template <class Lock>
bool ForEachRun(Markers set, Lock lock) {
    for (off_t first = 0; set >> first != 0;) {
        if ((set & (1u << first)) == 0) {
            ++first;
            continue;
        }
        off_t end = first;
        while (set & (1u << end)) ++end;
        if (lock(first, end - first)) return true;
        first = end;
    }
    return false;
}

struct flock MarkerLock(short type, off_t first, off_t count) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = kMarkerBase + first;
    lock.l_len = count;
    return lock;
}

// True when another open file description holds a lock on any of `markers`. A file
// system without lock support shares freely rather than refusing every open.
bool HeldByOther(int fd, Markers markers) {
    return ForEachRun(markers, [fd](off_t first, off_t count) {
        struct flock lock = MarkerLock(F_WRLCK, first, count);
        if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) return false;
        return lock.l_type != F_UNLCK;
    });
}

void Hold(int fd, Markers markers) {
    ForEachRun(markers, [fd](off_t first, off_t count) {
        struct flock lock = MarkerLock(F_RDLCK, first, count);
        (void)::fcntl(fd, F_OFD_SETLK, &lock);
        return false;
    });
}

off_t ProcessMarker() {
    return kProcessBase + ::getpid() - kMarkerBase;
}

// True when an open file description holds a lock on any byte of [first, first + count)
// (a count of 0 runs to the end).
bool AnyLockIn(int fd, off_t first, off_t count) {
    struct flock lock = MarkerLock(F_WRLCK, first, count);
    return ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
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

// The markers are held before the others are tested: two opens racing in two processes
// then each see the other's, so that they cannot both get past a test they would fail
// one after the other (at worst both are refused). A refused open's descriptor is
// closed by its caller, which drops what it held.
//
// A claim that neither reads nor writes (the one a delete or a rename holds while it
// changes the name) takes no process marker: every open reads or writes, so tests a
// deny marker the claim holds, and the claim lasts only as long as its change.
Status ClaimShare(int fd, const ShareRequest& request) {
    Markers held = 0;
    if (request.reads) held |= Bit(kHasReader);
    if (request.writes) held |= Bit(kHasWriter);
    if (request.denies_read) held |= Bit(kDeniesRead);
    if (request.denies_write) held |= Bit(kDeniesWrite);
    Hold(fd, held);
    if (request.reads || request.writes) {
        struct flock process = MarkerLock(F_RDLCK, ProcessMarker(), 1);
        (void)::fcntl(fd, F_OFD_SETLK, &process);
    }
    Markers conflicts = 0;
    if (request.reads) conflicts |= Bit(kDeniesRead);
    if (request.writes) conflicts |= Bit(kDeniesWrite);
    if (request.denies_read) conflicts |= Bit(kHasReader);
    if (request.denies_write) conflicts |= Bit(kHasWriter);
    if (HeldByOther(fd, conflicts)) return Status{DOSERR_SHARING_VIOLATION};
    return Status{};
}

bool OpenInAnotherProcess(int fd) {
    const off_t own = ProcessMarker();
    const off_t first = kProcessBase - kMarkerBase;
    return AnyLockIn(fd, first, own - first) || AnyLockIn(fd, own + 1, 0);
}

}  // namespace ombrel::dos
