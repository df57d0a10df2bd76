// The table of running directory searches: a fixed number of slots, each holding the
// snapshot of a directory view that one FindFirst began. Below path resolution, so that
// a lookup can take into account the names the searches still hand out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/src/dos_dirview.h"
#include "platform/src/dos_mounts.h"
#include "platform/src/dos_names.h"

namespace ombrel::dos {

class ReadAhead;

// A walk holds one search per level it is in: enough for the deepest directory a mount
// can hold (a host path of PATH_MAX bytes has at most 2048 levels).
constexpr size_t kSlotCount = 2304;

struct SearchSlot {
    bool busy = false;
    bool superseded = false;
    uint32_t generation = 0;
    uint64_t created = 0;
    uint64_t last_use = 0;
    ViewPtr view;
    Location dir;
    FcbName pattern{};
    uint16_t attributes = 0;
    uint32_t snapshot_count = 0;
    std::shared_ptr<ReadAhead> ahead;  // attributes read ahead of a long search
};

SearchSlot& SlotAt(uint16_t index);

// A free slot, or the least recently used one (first among those a later resumption
// showed to be over), emptied and marked busy with a new generation.
uint16_t AllocateSlot();
// Ends the search in slot `index`; its generation stays, so stale records find nothing.
void ReleaseSlot(uint16_t index);
// Resumes the search in slot `index` if it is still the one of `generation`: it becomes
// the most recently used, and every search begun after it is over (commands nest them).
bool ResumeSlot(uint16_t index, uint32_t generation);

// Ends every search (the drives are going away); pending FindNext calls return 18.
void ForgetAllSearches();

// What a lookup that found `found` for `upper_name` in `current` may answer, given the
// searches still running over that directory from older views of it. A name one of them
// hands out (or will: its snapshot holds it and its pattern matches it) is keyed by the
// file it stands for there (inode and host name): for another file it reaches nothing;
// when today's view no longer shows it, it still reaches that same file.
std::optional<uint32_t> ReconcileWithSearches(const DirView& current, const std::string& upper_name,
                                              std::optional<uint32_t> found);

}  // namespace ombrel::dos
