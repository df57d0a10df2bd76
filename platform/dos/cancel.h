// Cancelling the command that runs: once the host asks, every file read, directory
// search, create, rename, delete and message box of the DOS layer and USER fails, so the
// module winds down along its own failure paths. One delete still works: that of the
// file the command was writing when it was cancelled (the last one _lcreat made, not yet
// closed before the cancel), so that its failure path leaves no partial file behind, as
// after a failed read. C++ API for the host and the tests.
#pragma once

#include <atomic>

#include "platform/api/api.h"

OMBPLAT_API_BEGIN

namespace ombrel::dos {

namespace detail {
inline std::atomic<bool> cancel_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
}  // namespace detail

// Safe in a signal handler.
inline void RequestCancel() {
    detail::cancel_requested.store(true, std::memory_order_relaxed);
}
// Also forgets the file a cancelled command may still delete (its own unfinished one).
void ClearCancel();
inline bool CancelRequested() {
    return detail::cancel_requested.load(std::memory_order_relaxed);
}

}  // namespace ombrel::dos

OMBPLAT_API_END
