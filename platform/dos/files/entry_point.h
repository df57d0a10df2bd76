// The way into the C calls of platform/api/dos.h and kernel.h that can see a file, and
// the one place of the rule by which the write-behind of _lwrite (write_behind.h) stays
// out of sight: no call sees a file without the bytes its handles hold back.
//
// - A call by path (opens, creates, renames, deletes, _chdir and _rmdir, directory
//   identities, searches and the attributes they read, free space) starts with a
//   PathEntry: what every handle holds goes out first. A byte the disk refuses then
//   stays held, for its own handle to report.
// - A handle call that reads, moves, measures or truncates its file (_lread, _llseek,
//   the lengths, a write of nothing) runs its body through SeeingItsFile once its own
//   checks have passed: the handle's held bytes go out first, and those other handles
//   hold of the same file. Its own lost bytes are its failure, DOSERR_WRITE_FAULT with
//   the call's failure value; they go with it, so the file ends where the disk stopped.
// - _lwrite hands its bytes to WriteBehind, which writes the held ones in front of them
//   (a lost held byte is its own failure, a short count); _lclose hands its handle to
//   CloseHeld, which writes them last (HFILE_ERROR when they are lost).
// - The process's exit writes whatever is still held.
#pragma once

#include "platform/api/dos.h"
#include "platform/dos/core.h"
#include "platform/dos/files/write_behind.h"

namespace ombrel::dos {

class PathEntry {
public:
    PathEntry() { FlushAllHeld(); }
    PathEntry(const PathEntry&) = delete;
    PathEntry& operator=(const PathEntry&) = delete;
};

template <typename Result, typename Body>
Result SeeingItsFile(int handle, int fd, Result failure, Body&& body) {
    if (FlushHeld(handle, fd) != 0) return ReportError(DOSERR_WRITE_FAULT, failure);
    return body();
}

}  // namespace ombrel::dos
