// The heaps behind LocalAlloc and GlobalAlloc: blocks addressed by 16-bit handles, each
// block its own buffer, so a heap is limited neither to 64 KB nor to its nominal size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/api/api.h"

namespace ombrel::kernel {

class HandleHeap {
public:
    // A new block, zeroed when asked; 0 when the handles are used up or memory ran out.
    uint16_t Allocate(uint32_t bytes, bool zero);
    // Moves the block to a buffer of `bytes`, keeping its contents (and zeroing any growth
    // when asked). False, with the block untouched, for a bad handle or no memory.
    bool Reallocate(uint16_t handle, uint32_t bytes, bool zero_growth);
    // Counts the lock; nullptr for a bad handle.
    std::byte* Lock(uint16_t handle);
    // False for a bad handle or a block that was not locked; else whether it is still locked.
    bool Unlock(uint16_t handle);
    bool Free(uint16_t handle);
    std::optional<uint32_t> Size(uint16_t handle) const;

private:
    struct Block {
        std::unique_ptr<std::byte[]> data;
        uint32_t size = 0;      // what was asked for, and what LocalSize reports
        uint32_t capacity = 0;  // what `data` holds: growth is amortised
        uint32_t locks = 0;
        bool in_use = false;
    };

    Block* Find(uint16_t handle);
    const Block* Find(uint16_t handle) const;
    uint16_t NewHandle();

    std::vector<Block> blocks_;           // indexed by handle; slot 0 is never a block
    std::vector<uint16_t> free_handles_;  // handles of freed blocks, to be reused
};

// Drops the local heap of `segment` with every block in it (when its module is unloaded).
OMBPLAT_TESTING void FreeLocalHeap(uint16_t segment);

}  // namespace ombrel::kernel
