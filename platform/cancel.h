// Cancelling the command that runs: once the host asks, every file read, directory
// search, create, rename, delete and message box of the DOS layer and USER fails, so the
// module winds down along its own failure paths. C++ API for the host and the tests.
#pragma once

#include <atomic>

namespace ombrel::dos {

namespace detail {
inline std::atomic<bool> cancel_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
}  // namespace detail

// Safe in a signal handler.
inline void RequestCancel() {
    detail::cancel_requested.store(true, std::memory_order_relaxed);
}
inline void ClearCancel() {
    detail::cancel_requested.store(false, std::memory_order_relaxed);
}
inline bool CancelRequested() {
    return detail::cancel_requested.load(std::memory_order_relaxed);
}

}  // namespace ombrel::dos
