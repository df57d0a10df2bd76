// The table of running directory searches: a fixed number of slots, each holding the
// snapshot of a directory view that one FindFirst began. Below path resolution, so that
// a lookup can take into account the names the searches still hand out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/dos/names/dirview.h"
#include "platform/dos/names/names.h"
#include "platform/dos/paths/mounts.h"

namespace ombrel::dos {

class AttributeReadAhead;

// A walk holds one search per level it is in, so the table grows as a command nests
// them, up to what the record's 16-bit slot number can name (0xFFFF names none); the
// host ends a command's searches when the command returns. Only a table that is full
// takes a slot from a search that still runs.
constexpr size_t kMostSlots = 0xFFFF;

// A FindFirst pattern's directory part as written, and the directory it starts from:
// the drive's root, or for a relative one its current directory then.
struct SearchOrigin {
    std::string text;
    const MountPoint* mount = nullptr;
    FileId base;
};

struct SearchSlot {
    bool busy = false;
    uint32_t generation = 0;
    uint64_t created = 0;
    uint64_t last_use = 0;
    ViewPtr view;
    Location dir;
    // Where the FindFirst pattern's directory part starts from, so that a path that goes
    // on from it resolves from the held directory.
    SearchOrigin origin;
    FcbName pattern{};
    uint16_t attributes = 0;
    uint32_t snapshot_count = 0;
    std::shared_ptr<AttributeReadAhead> ahead;  // the attribute read-ahead of a long search
};

// `index` must be below SlotCount().
SearchSlot& SlotAt(uint16_t index);
size_t SlotCount();

// A search over `view` of directory `dir`, begun from `origin`, in a free slot, a new one, or
// (the table full) the least recently used one, first among those a later resumption
// showed to be over: marked busy with a new generation.
uint16_t AllocateSlot(ViewPtr view, Location dir, SearchOrigin origin);
// Ends the search in slot `index`; its generation stays, so stale records find nothing.
void ReleaseSlot(uint16_t index);
// Resumes the search in slot `index` if it is still the one of `generation`: it becomes
// the most recently used (and so shows every search begun after it to be over).
bool ResumeSlot(uint16_t index, uint32_t generation);

// Of the few searches begun last that still run, the latest whose directory part is a
// start of `origin`'s (from the same directory): its directory, with the rest of the
// text to walk from it ("" for the same directory).
std::optional<Location> NearestSearch(const SearchOrigin& origin, std::string_view* rest);

// Ends every search (the drives are going away, or the command that began them
// returned); pending FindNext calls return 18.
void ForgetAllSearches();

// What a lookup that found `found` for `upper_name` in `current` may answer, given the
// searches still running over that directory from older views of it. A name one of them
// hands out (or will: its snapshot holds it and its pattern matches it) is keyed by the
// file it stands for there (inode and host name): for another file it reaches nothing;
// when today's view no longer shows it, it still reaches that same file.
std::optional<uint32_t> ReconcileWithSearches(const DirView& current, const std::string& upper_name,
                                              std::optional<uint32_t> found);

}  // namespace ombrel::dos
