// A watch on one directory that tells whether anything in it changed since the watch
// was set, asked once per entry a long search hands out, so asked without a system call
// wherever the kernel allows it.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/api/api.h"
#include "platform/dos/core.h"

namespace ombrel::dos {

// Everything that changes an entry's name, existence, size, time or attributes.
// Changes to a directory's own entries do not reach it; nor do changes through other
// links of a file, or to what a symlink points at.
class OMBPLAT_TESTING DirectoryWatch {
    struct Made {  // only Prepare makes a watch
        explicit Made() = default;
    };

public:
    explicit DirectoryWatch(Made) {}
    // Watches directory `dir` from now on; nullptr when it cannot be watched.
    static std::unique_ptr<DirectoryWatch> Start(int dir);
    // The same in two steps: Prepare on the thread that will ask Changed, and Watch on
    // any thread (adding a watch walks the directory's cached entries, so it takes a
    // while in a large one); changes count from the moment Watch returns true.
    static std::unique_ptr<DirectoryWatch> Prepare();
    bool Watch(int dir);
    ~DirectoryWatch();
    DirectoryWatch(const DirectoryWatch&) = delete;
    DirectoryWatch& operator=(const DirectoryWatch&) = delete;

    // Whether a change was made since Start, by any call that returned before this one.
    // Once it says so, it always does.
    bool Changed();

    // Whether Changed reads a completion ring (no system call) rather than the queue of
    // the watch itself (one system call per question).
    bool Ringing() const { return ring_.valid(); }

private:
    struct Mapping {
        void* at = nullptr;
        size_t size = 0;
        Mapping() = default;
        Mapping(void* at, size_t size) : at(at), size(size) {}
        Mapping(Mapping&& other) noexcept;
        Mapping& operator=(Mapping&& other) noexcept;
        ~Mapping();
    };

    bool ArmRing();
    void EndPoll();
    bool QueueHasNews();

    UniqueFd events_;  // the inotify descriptor
    UniqueFd ring_;    // an io_uring with one poll of events_ pending, when the kernel has it
    Mapping rings_;
    Mapping cq_ring_;  // only when the kernel maps the completion ring apart
    Mapping sqes_;
    uint32_t* sq_tail_ = nullptr;
    uint32_t* sq_array_ = nullptr;
    uint32_t sq_mask_ = 0;
    const uint32_t* sq_flags_ = nullptr;
    const uint32_t* cq_tail_ = nullptr;
    uint32_t cq_tail_at_start_ = 0;
    // The completions of the ring's poll are posted by the thread that armed it, on its
    // next way through the kernel; another thread, or a forked child, asks the queue.
    pthread_t owner_{};
    uint32_t forks_at_start_ = 0;
    bool changed_ = false;
};

// For tests: make watches without the completion ring (true), or as usual (false).
OMBPLAT_TESTING void ForceWatchWithoutRing(bool force);

}  // namespace ombrel::dos
