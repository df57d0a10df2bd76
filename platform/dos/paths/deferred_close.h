// The closing of deleted files' last descriptors on a thread of its own: that close frees
// the inode and its blocks, most of what a delete costs, and nothing a command sees but
// the free space waits for it.
#pragma once

#include <cstdint>

#include "platform/dos/core.h"

namespace ombrel::dos {

// At most this many bytes of a file are left for the thread to free: a larger file is
// closed at once, so that the space that waits to be freed stays small.
constexpr uint64_t kDeferredCloseBytes = 64 * 1024;

// Takes `fd`, the descriptor of a file whose last name is gone, to be closed by the
// closing thread; closes it at once when that thread is behind or cannot be had.
void CloseLater(UniqueFd fd);

// As CloseLater while the closing thread serves; else closes `fd` at once, so that what
// is let go of outside a command (a view forgotten at unmount) starts no thread.
void CloseLaterIfServed(UniqueFd fd);

// Returns once every descriptor CloseLater took is closed, so that the free space
// counts every file deleted before.
void FinishDeferredCloses();

// Closes every descriptor CloseLater took and joins the closing thread: when a command
// returns, so that no thread outlives the work it was started for.
void EndDeferredCloses();

}  // namespace ombrel::dos
