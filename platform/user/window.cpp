// The stand-in USER windows: a window is its procedure, and SendMessage calls it at once.
// Commands send millions of print messages, so a window is found by indexing a small
// array with its handle: no lock, no allocation on the way.
#include <array>
#include <atomic>
#include <mutex>

#include "platform/user/host.h"

namespace ombrel::user {
namespace {

constexpr size_t kMaxWindows = 64;  // the host and a few test windows

struct Windows {
    std::mutex registering;                                      // serialises the writers only
    std::array<std::atomic<WNDPROC>, kMaxWindows> procedures{};  // by handle; 0 is no window
};

Windows& Table() {
    static Windows windows;
    return windows;
}

}  // namespace

// 0 when every handle is taken.
HWND RegisterWindow(WNDPROC procedure) {
    if (procedure == nullptr) return 0;
    Windows& windows = Table();
    std::lock_guard lock(windows.registering);
    for (size_t handle = 1; handle < kMaxWindows; ++handle) {
        if (windows.procedures[handle].load(std::memory_order_relaxed) == nullptr) {
            windows.procedures[handle].store(procedure, std::memory_order_release);
            return static_cast<HWND>(handle);
        }
    }
    return 0;
}

void UnregisterWindow(HWND window) {
    if (window == 0 || window >= kMaxWindows) return;
    Windows& windows = Table();
    std::lock_guard lock(windows.registering);
    windows.procedures[window].store(nullptr, std::memory_order_release);
}

}  // namespace ombrel::user

/* SendMessage (USER.111) */
extern "C" LRESULT SendMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (window >= ombrel::user::kMaxWindows) return 0;
    const WNDPROC procedure =
        ombrel::user::Table().procedures[window].load(std::memory_order_acquire);
    return procedure == nullptr ? 0 : procedure(window, message, wparam, lparam);
}
