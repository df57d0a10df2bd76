// Directory watches: an inotify watch, and an io_uring poll of its descriptor whose
// news land in memory the process reads, so that asking costs no system call.
//
// Why that stays exact: the kernel queues a watch's event within the call that makes the
// change, and the poll's wake-up, in that same call, hands the completion to the thread
// that armed the poll as work to do on its next way into the kernel, and marks the ring
// (IORING_SQ_TASKRUN) before the change's call returns. Until that thread has done the
// work the mark is up; once it has, the completion is posted. Either is in memory that
// is read here, so a change shows as soon as its call returned, whoever made it.
#include "platform/dos/search/watch.h"

#include <linux/io_uring.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dos/threads.h"

namespace ombrel::dos {
namespace {

constexpr uint32_t kChanges = IN_ATTRIB | IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                              IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_CLOSE_WRITE;

std::atomic<bool> g_without_ring = false;
std::atomic<uint32_t> g_forks = 0;

void CountFork() {
    g_forks.fetch_add(1, std::memory_order_relaxed);
}

uint32_t Forks() {
    static const bool registered = pthread_atfork(nullptr, nullptr, CountFork) == 0;
    (void)registered;
    return g_forks.load(std::memory_order_relaxed);
}

// Closing an inotify descriptor waits until the kernel has retired its watch, a grace
// period that often takes over 10 ms. One thread of the process closes them, so that a
// search's thread goes on at once; when it falls behind (a walk through many large
// directories), or in a forked child, which does not have it, the caller closes.
class Closer {
public:
    static void Close(UniqueFd fd) {
        // Never destroyed: the thread may still wait on it while the process exits.
        alignas(Closer) static unsigned char storage[sizeof(Closer)];
        static Closer* const closer = std::construct_at(reinterpret_cast<Closer*>(storage));
        closer->Take(std::move(fd));
    }

private:
    static constexpr size_t kMostWaiting = 4;

    void Take(UniqueFd fd) {
        std::unique_lock lock(mutex_);
        if (!started_) Start();
        if (!running_ || forks_ != Forks() || waiting_.size() >= kMostWaiting) {
            lock.unlock();
            fd.reset();
            return;
        }
        waiting_.push_back(std::move(fd));
        more_.notify_one();
    }

    void Start() {
        started_ = true;
        forks_ = Forks();
        try {
            const SignalsBlocked blocked;
            // It outlives every search: the process's exit ends it where it waits.
            std::thread([this] { Run(); }).detach();
            running_ = true;
        } catch (const std::system_error&) {
        }
    }

    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            more_.wait(lock, [&] { return !waiting_.empty(); });
            UniqueFd fd = std::move(waiting_.back());
            waiting_.pop_back();
            lock.unlock();
            fd.reset();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable more_;
    std::vector<UniqueFd> waiting_;
    bool started_ = false;
    bool running_ = false;
    uint32_t forks_ = 0;
};

constexpr uint64_t kPollData = 1;  // the user_data of the ring's poll

void* MapRing(int ring, size_t size, off_t what) {
    void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, ring, what);
    return at == MAP_FAILED ? nullptr : at;
}

}  // namespace

void ForceWatchWithoutRing(bool force) {
    g_without_ring = force;
}

DirectoryWatch::Mapping::Mapping(Mapping&& other) noexcept
    : at(std::exchange(other.at, nullptr)), size(std::exchange(other.size, 0)) {}

DirectoryWatch::Mapping& DirectoryWatch::Mapping::operator=(Mapping&& other) noexcept {
    if (this != &other) {
        if (at != nullptr) ::munmap(at, size);
        at = std::exchange(other.at, nullptr);
        size = std::exchange(other.size, 0);
    }
    return *this;
}

DirectoryWatch::Mapping::~Mapping() {
    if (at != nullptr) ::munmap(at, size);
}

std::unique_ptr<DirectoryWatch> DirectoryWatch::Start(int dir) {
    std::unique_ptr<DirectoryWatch> watch = Prepare();
    if (watch == nullptr || !watch->Watch(dir)) return nullptr;
    return watch;
}

std::unique_ptr<DirectoryWatch> DirectoryWatch::Prepare() {
    auto watch = std::make_unique<DirectoryWatch>(Made{});
    watch->events_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!watch->events_.valid()) return nullptr;
    watch->owner_ = pthread_self();
    watch->forks_at_start_ = Forks();
    // Without the ring (an old kernel, io_uring switched off or filtered) every
    // question reads the queue. Polled before anything is watched, it waits as well.
    if (!g_without_ring && !watch->ArmRing()) {
        watch->cq_tail_ = nullptr;
        watch->sq_flags_ = nullptr;
        watch->sq_tail_ = nullptr;
        watch->sqes_ = Mapping{};
        watch->cq_ring_ = Mapping{};
        watch->rings_ = Mapping{};
        watch->ring_.reset();
    }
    return watch;
}

bool DirectoryWatch::Watch(int dir) {
    return ::inotify_add_watch(events_.get(), ProcPath(dir).c_str(), kChanges | IN_ONLYDIR) >= 0;
}

DirectoryWatch::~DirectoryWatch() {
    EndPoll();
    // The mappings go before the ring's descriptor.
    sqes_ = Mapping{};
    cq_ring_ = Mapping{};
    rings_ = Mapping{};
    ring_.reset();
    Closer::Close(std::move(events_));
}

// The poll holds the inotify descriptor's file until the poll ends: it is ended here, so
// that the descriptor's close retires the watch (and frees the instance) at once, not
// whenever the kernel's teardown of the ring gets to it.
void DirectoryWatch::EndPoll() {
    if (!ring_.valid() || sqes_.at == nullptr || sq_tail_ == nullptr) return;
    auto* const sqe = static_cast<io_uring_sqe*>(sqes_.at);
    std::memset(sqe, 0, sizeof *sqe);
    sqe->opcode = IORING_OP_POLL_REMOVE;
    sqe->addr = kPollData;
    sqe->user_data = kPollData + 1;
    sq_array_[*sq_tail_ & sq_mask_] = 0;
    __atomic_store_n(sq_tail_, *sq_tail_ + 1, __ATOMIC_RELEASE);
    // The removal is done within the call, and the poll's end before the call returns.
    (void)::syscall(__NR_io_uring_enter, ring_.get(), 1, 1, IORING_ENTER_GETEVENTS, nullptr, 0);
}

bool DirectoryWatch::ArmRing() {
    io_uring_params params{};
    // The mark on the ring is what makes this exact for changes by other threads and
    // processes: a kernel without it (before 5.19) is asked through the queue.
    params.flags = IORING_SETUP_COOP_TASKRUN | IORING_SETUP_TASKRUN_FLAG;
    ring_.reset(static_cast<int>(::syscall(__NR_io_uring_setup, 1, &params)));
    if (!ring_.valid()) return false;
    const size_t sq_size = params.sq_off.array + params.sq_entries * sizeof(uint32_t);
    const size_t cq_size = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
    const bool single = (params.features & IORING_FEAT_SINGLE_MMAP) != 0;
    const size_t rings_size = single ? std::max(sq_size, cq_size) : sq_size;
    rings_ = Mapping{MapRing(ring_.get(), rings_size, IORING_OFF_SQ_RING), rings_size};
    if (rings_.at == nullptr) return false;
    char* cq = static_cast<char*>(rings_.at);
    if (!single) {
        cq_ring_ = Mapping{MapRing(ring_.get(), cq_size, IORING_OFF_CQ_RING), cq_size};
        if (cq_ring_.at == nullptr) return false;
        cq = static_cast<char*>(cq_ring_.at);
    }
    const size_t sqes_size = params.sq_entries * sizeof(io_uring_sqe);
    sqes_ = Mapping{MapRing(ring_.get(), sqes_size, IORING_OFF_SQES), sqes_size};
    if (sqes_.at == nullptr) return false;

    char* const sq = static_cast<char*>(rings_.at);
    auto* const sqe = static_cast<io_uring_sqe*>(sqes_.at);
    std::memset(sqe, 0, sizeof *sqe);
    sqe->opcode = IORING_OP_POLL_ADD;
    sqe->fd = events_.get();
    sqe->poll32_events = POLLIN;
    sqe->user_data = kPollData;
    sq_tail_ = reinterpret_cast<uint32_t*>(sq + params.sq_off.tail);
    sq_array_ = reinterpret_cast<uint32_t*>(sq + params.sq_off.array);
    sq_mask_ = *reinterpret_cast<const uint32_t*>(sq + params.sq_off.ring_mask);
    sq_array_[*sq_tail_ & sq_mask_] = 0;
    sq_flags_ = reinterpret_cast<const uint32_t*>(sq + params.sq_off.flags);
    cq_tail_ = reinterpret_cast<const uint32_t*>(cq + params.cq_off.tail);
    cq_tail_at_start_ = __atomic_load_n(cq_tail_, __ATOMIC_ACQUIRE);
    __atomic_store_n(sq_tail_, *sq_tail_ + 1, __ATOMIC_RELEASE);
    // The poll is armed within this call; news already queued complete it at once.
    return ::syscall(__NR_io_uring_enter, ring_.get(), 1, 0, 0, nullptr, 0) == 1;
}

// The queue is only measured, never read: a forked child shares it, and what one of
// them read would be news the other never saw.
bool DirectoryWatch::QueueHasNews() {
    int queued = 0;
    return ::ioctl(events_.get(), FIONREAD, &queued) != 0 || queued > 0;
}

bool DirectoryWatch::Changed() {
    if (changed_) return true;
    if (cq_tail_ != nullptr && pthread_equal(owner_, pthread_self()) &&
        forks_at_start_ == g_forks.load(std::memory_order_relaxed)) {
        // Work waiting for this thread, or any completion at all (the poll's, or its
        // failure), counts as news.
        changed_ = (__atomic_load_n(sq_flags_, __ATOMIC_ACQUIRE) & IORING_SQ_TASKRUN) != 0 ||
                   __atomic_load_n(cq_tail_, __ATOMIC_ACQUIRE) != cq_tail_at_start_;
    } else {
        changed_ = QueueHasNews();
    }
    return changed_;
}

}  // namespace ombrel::dos
