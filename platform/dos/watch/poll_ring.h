// An io_uring with one poll of a descriptor pending, whose completion lands in memory the
// process reads: the thread that armed it tells whether the descriptor became readable
// without a system call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/api/api.h"
#include "platform/dos/core.h"

namespace ombrel::dos {

// What Quiet relies on: a poll's wake-up, within the call that made the descriptor
// readable, hands the completion to the thread that armed the poll as work to do on its
// next way into the kernel, and (IORING_SETUP_TASKRUN_FLAG) raises IORING_SQ_TASKRUN on
// the ring before that call returns. Until the thread has done the work the mark is up;
// once it has, the completion is posted. Either is in memory read here, so news shows
// to the arming thread as soon as the call that queued it returned, whoever made it.
// Kernels before 5.19 have no such mark: Make fails there, and the caller asks the
// descriptor itself.
class PollRing {
public:
    // A ring polling `fd` for input, armed by the calling thread; invalid when the
    // kernel gives none (too old, io_uring switched off or filtered).
    static PollRing Make(int fd);
    PollRing() = default;
    PollRing(PollRing&& other) noexcept;
    PollRing& operator=(PollRing&& other) noexcept;
    ~PollRing();

    bool valid() const { return ring_.valid(); }
    // No news since the last Rearm (or Make): the poll is pending and nothing is on its
    // way. Only meaningful on the thread that armed it.
    bool Quiet() const;
    // After the caller took in everything the descriptor had: collects the completion,
    // if any, and arms a new poll when the old one is done. News queued meanwhile
    // completes the new poll at once. On the arming thread only. False when the ring
    // failed; it is then of no more use.
    bool Rearm();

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

    bool Setup(int fd);
    bool Submit(uint8_t opcode, uint64_t addr, uint64_t user_data, unsigned wait);
    void Reset();

    UniqueFd ring_;
    Mapping rings_;
    Mapping cq_ring_;  // only when the kernel maps the completion ring apart
    Mapping sqes_;
    int fd_ = -1;
    uint32_t* sq_tail_ = nullptr;
    uint32_t* sq_array_ = nullptr;
    uint32_t sq_mask_ = 0;
    const uint32_t* sq_flags_ = nullptr;
    uint32_t* cq_head_ = nullptr;
    const uint32_t* cq_tail_ = nullptr;
    uint32_t cq_mask_ = 0;
    const char* cqes_ = nullptr;
    bool pending_ = false;  // a poll is armed and has not completed
};

// A ring that holds a reference to `fd`'s file in its table of registered files, and
// does nothing else. Once `fd` is closed, the file's last reference goes with the
// ring's teardown, which the kernel runs in its own workers: the release of an inotify
// instance that held watches waits for a grace period of the kernel's (some
// milliseconds), which the process then does not wait for when it closes the instance,
// at its exit. Invalid when the kernel gives no ring.
OMBPLAT_TESTING UniqueFd RingHolding(int fd);

}  // namespace ombrel::dos
