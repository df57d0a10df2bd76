// Write-behind for the _lwrite handles: the bytes of a write that end short of a 64 KiB
// boundary are held by the handle and written in front of its next write, so that the
// kernel sees writes that start and end on those boundaries (writes of 65,535 bytes
// otherwise cost half again as much in the page cache), and a file written past 1 MiB on
// ext4 has blocks reserved ahead of its writes, given back past its end when the handle
// closes, the process exits or the free space is read. When held bytes go out, and what
// becomes of those the disk refuses, is the rule of entry_point.h: the C calls reach
// these functions only through it.
#pragma once

#include <cstdint>

namespace ombrel::dos {

struct HeldWrite {
    uint32_t written = 0;  // bytes of this call on the file or held
    int error = 0;         // errno of a failure, 0 when all were taken
};

// Writes `bytes` at the handle's position with its held bytes in front and holds back
// what ends short of a 64 KiB boundary. On a failure `written` counts only the bytes of
// this call that reached the file. `armed_error`, when not 0, is a failure a test armed
// for this call (io_faults.h): the disk refuses the call's bytes with EIO, or fills up
// half way through them with ENOSPC, when they reach it, in this call or when a later
// one writes them out.
HeldWrite WriteBehind(int handle, int fd, const char* data, uint32_t bytes, int armed_error = 0);

// Writes what `handle` holds, and what other handles hold of the same file: 0, or the
// errno with which the handle's own bytes were lost (other handles keep their failures).
int FlushHeld(int handle, int fd);

// The last flush of a handle being closed: 0 or the errno with which its held bytes were
// lost. Forgets the handle either way.
int CloseHeld(int handle);

// Writes everything any handle holds; failures stay held for their handles to report.
void FlushAllHeld();

// Gives back the blocks reserved ahead of the handles' writes past their files' ends, so
// that the free space read next is what it is without them; later writes reserve anew.
void GiveBackReserved();

}  // namespace ombrel::dos
