// Write-behind for the _lwrite handles: the bytes of a write that end short of a 64 KiB
// boundary are held by the handle and written in front of its next write, so that the
// kernel sees writes that start and end on those boundaries (writes of 65,535 bytes
// otherwise cost half again as much in the page cache). What is held is always written before
// anything can see the file: the handle's own reads, seeks, lengths and close, any handle call on
// the same file, and every call by path (opens, creates, renames, deletes, searches).
//
// A held byte that a flush for another call (a call by path, another handle's) cannot
// write stays held. The handle's own next call reports it (a short count of 0 or 0xFFFF
// from _lwrite, a failed _lread, _llseek, length or _lclose) and lets it go: the file
// ends where the disk stopped taking bytes, as after a short write, and the handle's
// later calls (a seek back and a truncation, say) work on that file.
#pragma once

#include <cstdint>

namespace ombrel::dos {

struct HeldWrite {
    uint32_t written = 0;  // bytes of this call on the file or held
    int error = 0;         // errno of a failure, 0 when all were taken
};

// Writes `bytes` at the handle's position with its held bytes in front and holds back
// what ends short of a 64 KiB boundary. On a failure `written` counts only the bytes of
// this call that reached the file.
HeldWrite WriteBehind(int handle, int fd, const char* data, uint32_t bytes);

// Writes what `handle` holds, and what other handles hold of the same file: 0, or the
// errno with which the handle's own bytes were lost (other handles keep their failures).
int FlushHeld(int handle, int fd);

// The last flush of a handle being closed: 0 or the errno with which its held bytes were
// lost. Forgets the handle either way.
int CloseHeld(int handle);

// Writes everything any handle holds, before a call by path; failures stay held.
void FlushAllHeld();

}  // namespace ombrel::dos
