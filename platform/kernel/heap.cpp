// The stand-in KERNEL heaps: the local heap of each data segment and the global heap,
// with the Windows calls over them and the allocation-failure hook in front.
#include "platform/kernel/heap.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/api/kernel.h"
#include "platform/kernel/alloc_failure.h"
#include "platform/kernel/segment.h"

namespace ombrel::kernel {
namespace {

constexpr size_t kMaxHandles = 0x10000;  // handles are 16-bit and never 0

// At least one byte, so even an empty block locks to a real pointer.
std::unique_ptr<std::byte[]> NewBuffer(uint32_t bytes, bool zero) {
    const size_t size = std::max<size_t>(bytes, 1);
    try {
        return zero ? std::make_unique<std::byte[]>(size)
                    : std::make_unique_for_overwrite<std::byte[]>(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

struct Heaps {
    std::mutex mutex;
    HandleHeap global;
    std::unordered_map<uint16_t, HandleHeap> local;  // by data segment
};

Heaps& State() {
    static Heaps heaps;
    return heaps;
}

// The heap of the current data segment; the caller holds the lock.
HandleHeap* CurrentLocalHeap(Heaps& heaps) {
    auto heap = heaps.local.find(CurrentDataSegment());
    return heap == heaps.local.end() ? nullptr : &heap->second;
}

}  // namespace

HandleHeap::Block* HandleHeap::Find(uint16_t handle) {
    if (handle == 0 || handle >= blocks_.size() || !blocks_[handle].in_use) return nullptr;
    return &blocks_[handle];
}

const HandleHeap::Block* HandleHeap::Find(uint16_t handle) const {
    return const_cast<HandleHeap*>(this)->Find(handle);
}

uint16_t HandleHeap::NewHandle() {
    if (!free_handles_.empty()) {
        const uint16_t handle = free_handles_.back();
        free_handles_.pop_back();
        return handle;
    }
    if (blocks_.empty()) blocks_.emplace_back();  // slot 0
    if (blocks_.size() >= kMaxHandles) return 0;
    blocks_.emplace_back();
    return static_cast<uint16_t>(blocks_.size() - 1);
}

uint16_t HandleHeap::Allocate(uint32_t bytes, bool zero) {
    auto data = NewBuffer(bytes, zero);
    if (!data) return 0;
    const uint16_t handle = NewHandle();
    if (handle == 0) return 0;
    blocks_[handle] = Block{std::move(data), bytes, std::max<uint32_t>(bytes, 1), 0, true};
    return handle;
}

// A block that grows step by step (a name list grows by 650 bytes at a time) must not
// be copied at every step: growth takes at least half again the capacity, so a
// block grown to n bytes has been copied O(n) bytes in all.
bool HandleHeap::Reallocate(uint16_t handle, uint32_t bytes, bool zero_growth) {
    Block* block = Find(handle);
    if (block == nullptr) return false;
    if (bytes > block->capacity) {
        const uint64_t wanted = std::max<uint64_t>(bytes, block->capacity + block->capacity / 2);
        const auto capacity = static_cast<uint32_t>(std::min<uint64_t>(wanted, UINT32_MAX));
        auto data = NewBuffer(capacity, false);
        if (!data) return false;
        std::memcpy(data.get(), block->data.get(), std::min(block->size, bytes));
        block->data = std::move(data);
        block->capacity = capacity;
    }
    if (zero_growth && bytes > block->size)
        std::memset(block->data.get() + block->size, 0, bytes - block->size);
    block->size = bytes;
    return true;
}

std::byte* HandleHeap::Lock(uint16_t handle) {
    Block* block = Find(handle);
    if (block == nullptr) return nullptr;
    ++block->locks;
    return block->data.get();
}

bool HandleHeap::Unlock(uint16_t handle) {
    Block* block = Find(handle);
    if (block == nullptr || block->locks == 0) return false;
    return --block->locks > 0;
}

bool HandleHeap::Free(uint16_t handle) {
    Block* block = Find(handle);
    if (block == nullptr) return false;
    *block = Block{};
    free_handles_.push_back(handle);
    return true;
}

std::optional<uint32_t> HandleHeap::Size(uint16_t handle) const {
    const Block* block = Find(handle);
    if (block == nullptr) return std::nullopt;
    return block->size;
}

void FreeLocalHeap(uint16_t segment) {
    Heaps& heaps = State();
    std::lock_guard lock(heaps.mutex);
    heaps.local.erase(segment);
}

}  // namespace ombrel::kernel

using ombrel::kernel::CurrentLocalHeap;
using ombrel::kernel::HandleHeap;
using ombrel::kernel::ShouldFailAllocation;
using ombrel::kernel::State;

extern "C" {

// A second LocalInit of a segment starts it over with an empty heap, as a heap built
// again over the same area would be. Segment 0 means the current data segment.
/* LocalInit (KERNEL.4) */
BOOL LocalInit(UINT segment, UINT start, UINT end) {
    if (segment == 0) segment = ombrel::kernel::CurrentDataSegment();
    const uint32_t size = end > start ? end - start : 0;
    if (segment == 0 || ShouldFailAllocation(size)) return FALSE;
    auto& heaps = State();
    std::lock_guard lock(heaps.mutex);
    heaps.local.insert_or_assign(segment, HandleHeap{});
    return TRUE;
}

/* LocalAlloc (KERNEL.5) */
HLOCAL LocalAlloc(UINT flags, DWORD bytes) {
    auto& heaps = State();
    std::lock_guard lock(heaps.mutex);
    HandleHeap* heap = CurrentLocalHeap(heaps);
    if (heap == nullptr || ShouldFailAllocation(bytes)) return 0;
    return heap->Allocate(bytes, (flags & LMEM_ZEROINIT) != 0);
}

/* LocalReAlloc (KERNEL.6) */
HLOCAL LocalReAlloc(HLOCAL mem, DWORD bytes, UINT flags) {
    auto& heaps = State();
    std::lock_guard lock(heaps.mutex);
    HandleHeap* heap = CurrentLocalHeap(heaps);
    if (heap == nullptr || !heap->Size(mem) || ShouldFailAllocation(bytes)) return 0;
    return heap->Reallocate(mem, bytes, (flags & LMEM_ZEROINIT) != 0) ? mem : 0;
}

/* LocalLock (KERNEL.8) */
void* LocalLock(HLOCAL mem) {
    auto& heaps = State();
    std::lock_guard lock(heaps.mutex);
    HandleHeap* heap = CurrentLocalHeap(heaps);
    return heap == nullptr ? nullptr : heap->Lock(mem);
}

/* LocalUnlock (KERNEL.9) */
BOOL LocalUnlock(HLOCAL mem) {
    auto& heaps = State();
    std::lock_guard lock(heaps.mutex);
    HandleHeap* heap = CurrentLocalHeap(heaps);
    return heap != nullptr && heap->Unlock(mem) ? TRUE : FALSE;
}

/* LocalFree (KERNEL.7) */
HLOCAL LocalFree(HLOCAL mem) {
    auto& heaps = State();
    std::lock_guard lock(heaps.mutex);
    HandleHeap* heap = CurrentLocalHeap(heaps);
    return heap != nullptr && heap->Free(mem) ? 0 : mem;
}

/* LocalSize (KERNEL.10) */
DWORD LocalSize(HLOCAL mem) {
    auto& heaps = State();
    std::lock_guard lock(heaps.mutex);
    HandleHeap* heap = CurrentLocalHeap(heaps);
    return heap == nullptr ? 0 : heap->Size(mem).value_or(0);
}

/* GlobalAlloc (KERNEL.15) */
HGLOBAL GlobalAlloc(UINT flags, DWORD bytes) {
    if (ShouldFailAllocation(bytes)) return 0;
    auto& heaps = State();
    std::lock_guard lock(heaps.mutex);
    return heaps.global.Allocate(bytes, (flags & GMEM_ZEROINIT) != 0);
}

/* GlobalLock (KERNEL.18) */
void* GlobalLock(HGLOBAL mem) {
    auto& heaps = State();
    std::lock_guard lock(heaps.mutex);
    return heaps.global.Lock(mem);
}

/* GlobalUnlock (KERNEL.19) */
BOOL GlobalUnlock(HGLOBAL mem) {
    auto& heaps = State();
    std::lock_guard lock(heaps.mutex);
    return heaps.global.Unlock(mem) ? TRUE : FALSE;
}

/* GlobalSize (KERNEL.20) */
DWORD GlobalSize(HGLOBAL mem) {
    auto& heaps = State();
    std::lock_guard lock(heaps.mutex);
    return heaps.global.Size(mem).value_or(0);
}

/* GlobalFree (KERNEL.17) */
HGLOBAL GlobalFree(HGLOBAL mem) {
    auto& heaps = State();
    std::lock_guard lock(heaps.mutex);
    return heaps.global.Free(mem) ? 0 : mem;
}

// Under Windows UnlockSegment(0xFFFF) unlocks the caller's data segment; segments never
// move here, so there is nothing to unlock.
/* UnlockSegment (KERNEL.24) */
void UnlockSegment(UINT) {}

}  // extern "C"
