// The io_uring behind PollRing: one submission entry, used for the poll and for its end.
#include "platform/dos/watch/poll_ring.h"

#include <linux/io_uring.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace ombrel::dos {
namespace {

constexpr uint64_t kPollData = 1;  // the user_data of the poll
constexpr uint64_t kEndData = 2;   // and of its removal

void* MapRing(int ring, size_t size, off_t what) {
    void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, ring, what);
    return at == MAP_FAILED ? nullptr : at;
}

int Enter(int ring, unsigned submit, unsigned wait, unsigned flags) {
    return static_cast<int>(::syscall(__NR_io_uring_enter, ring, submit, wait, flags, nullptr, 0));
}

}  // namespace

UniqueFd RingHolding(int fd) {
    io_uring_params params{};
    UniqueFd ring(static_cast<int>(::syscall(__NR_io_uring_setup, 1, &params)));
    if (!ring.valid()) return ring;
    const int files[1] = {fd};
    if (::syscall(__NR_io_uring_register, ring.get(), IORING_REGISTER_FILES, files, 1) != 0)
        return UniqueFd{};
    return ring;
}

PollRing::Mapping::Mapping(Mapping&& other) noexcept
    : at(std::exchange(other.at, nullptr)), size(std::exchange(other.size, 0)) {}

PollRing::Mapping& PollRing::Mapping::operator=(Mapping&& other) noexcept {
    if (this != &other) {
        if (at != nullptr) ::munmap(at, size);
        at = std::exchange(other.at, nullptr);
        size = std::exchange(other.size, 0);
    }
    return *this;
}

PollRing::Mapping::~Mapping() {
    if (at != nullptr) ::munmap(at, size);
}

PollRing::PollRing(PollRing&& other) noexcept {
    *this = std::move(other);
}

PollRing& PollRing::operator=(PollRing&& other) noexcept {
    if (this == &other) return *this;
    Reset();
    ring_ = std::move(other.ring_);
    rings_ = std::move(other.rings_);
    cq_ring_ = std::move(other.cq_ring_);
    sqes_ = std::move(other.sqes_);
    fd_ = std::exchange(other.fd_, -1);
    sq_tail_ = std::exchange(other.sq_tail_, nullptr);
    sq_array_ = std::exchange(other.sq_array_, nullptr);
    sq_mask_ = other.sq_mask_;
    sq_flags_ = std::exchange(other.sq_flags_, nullptr);
    cq_head_ = std::exchange(other.cq_head_, nullptr);
    cq_tail_ = std::exchange(other.cq_tail_, nullptr);
    cq_mask_ = other.cq_mask_;
    cqes_ = std::exchange(other.cqes_, nullptr);
    pending_ = std::exchange(other.pending_, false);
    return *this;
}

PollRing::~PollRing() {
    Reset();
}

// The poll holds the polled descriptor's file until it ends: it is ended here, so that
// closing the descriptor frees it at once, not whenever the ring's teardown gets to it.
void PollRing::Reset() {
    if (ring_.valid() && pending_) (void)Submit(IORING_OP_POLL_REMOVE, kPollData, kEndData, 1);
    pending_ = false;
    // The mappings go before the ring's descriptor.
    sqes_ = Mapping{};
    cq_ring_ = Mapping{};
    rings_ = Mapping{};
    ring_.reset();
}

PollRing PollRing::Make(int fd) {
    PollRing ring;
    if (!ring.Setup(fd) || !ring.Submit(IORING_OP_POLL_ADD, 0, kPollData, 0)) return PollRing{};
    ring.pending_ = true;
    return ring;
}

bool PollRing::Setup(int fd) {
    fd_ = fd;
    io_uring_params params{};
    params.flags = IORING_SETUP_COOP_TASKRUN | IORING_SETUP_TASKRUN_FLAG;
    ring_.reset(static_cast<int>(::syscall(__NR_io_uring_setup, 2, &params)));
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
    sq_tail_ = reinterpret_cast<uint32_t*>(sq + params.sq_off.tail);
    sq_array_ = reinterpret_cast<uint32_t*>(sq + params.sq_off.array);
    sq_mask_ = *reinterpret_cast<const uint32_t*>(sq + params.sq_off.ring_mask);
    sq_flags_ = reinterpret_cast<const uint32_t*>(sq + params.sq_off.flags);
    cq_head_ = reinterpret_cast<uint32_t*>(cq + params.cq_off.head);
    cq_tail_ = reinterpret_cast<const uint32_t*>(cq + params.cq_off.tail);
    cq_mask_ = *reinterpret_cast<const uint32_t*>(cq + params.cq_off.ring_mask);
    cqes_ = cq + params.cq_off.cqes;
    return true;
}

// Fills the one submission entry and enters the ring, waiting for `wait` completions.
bool PollRing::Submit(uint8_t opcode, uint64_t addr, uint64_t user_data, unsigned wait) {
    auto* const sqe = static_cast<io_uring_sqe*>(sqes_.at);
    std::memset(sqe, 0, sizeof *sqe);
    sqe->opcode = opcode;
    sqe->fd = opcode == IORING_OP_POLL_ADD ? fd_ : -1;
    sqe->poll32_events = opcode == IORING_OP_POLL_ADD ? POLLIN : 0;
    sqe->addr = addr;
    sqe->user_data = user_data;
    sq_array_[*sq_tail_ & sq_mask_] = 0;
    __atomic_store_n(sq_tail_, *sq_tail_ + 1, __ATOMIC_RELEASE);
    return Enter(ring_.get(), 1, wait, wait > 0 ? IORING_ENTER_GETEVENTS : 0) == 1;
}

bool PollRing::Quiet() const {
    // Work waiting for this thread, or any completion at all (the poll's, or its
    // failure), counts as news.
    return (__atomic_load_n(sq_flags_, __ATOMIC_ACQUIRE) & IORING_SQ_TASKRUN) == 0 &&
           __atomic_load_n(cq_tail_, __ATOMIC_ACQUIRE) == *cq_head_;
}

bool PollRing::Rearm() {
    if (!ring_.valid()) return false;
    // Runs the work waiting for this thread, so that a completion on its way is posted.
    if (Enter(ring_.get(), 0, 0, IORING_ENTER_GETEVENTS) < 0) return false;
    const uint32_t tail = __atomic_load_n(cq_tail_, __ATOMIC_ACQUIRE);
    for (uint32_t head = *cq_head_; head != tail; ++head) {
        const auto* cqe =
            reinterpret_cast<const io_uring_cqe*>(cqes_) + (head & cq_mask_);
        if (cqe->user_data == kPollData) pending_ = false;
    }
    __atomic_store_n(cq_head_, tail, __ATOMIC_RELEASE);
    if (pending_) return true;  // woken, but the descriptor was empty again: still armed
    if (!Submit(IORING_OP_POLL_ADD, 0, kPollData, 0)) return false;
    pending_ = true;
    return true;
}

}  // namespace ombrel::dos
