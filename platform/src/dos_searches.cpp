// The search slots behind FindFirst / FindNext, and what the searches still running
// mean for a name looked up in their directory.
#include "platform/src/dos_searches.h"

#include <algorithm>
#include <array>

namespace ombrel::dos {
namespace {

std::array<SearchSlot, kSlotCount> g_slots;
uint64_t g_slot_clock = 0;
// No busy slot that is not yet superseded was created later than this.
uint64_t g_newest_live = 0;
// Slots are taken lowest first; none at or above this index has ever been busy.
size_t g_slots_reached = 0;

size_t OldestBusySlot(bool superseded_only) {
    size_t chosen = kSlotCount;
    uint64_t oldest = UINT64_MAX;
    for (size_t i = 0; i < kSlotCount; ++i) {
        const SearchSlot& slot = g_slots[i];
        if (superseded_only && !slot.superseded) continue;
        if (slot.last_use < oldest) {
            oldest = slot.last_use;
            chosen = i;
        }
    }
    return chosen;
}

}  // namespace

SearchSlot& SlotAt(uint16_t index) {
    return g_slots[index];
}

uint16_t AllocateSlot() {
    size_t chosen = kSlotCount;
    for (size_t i = 0; i < kSlotCount && chosen == kSlotCount; ++i) {
        if (!g_slots[i].busy) chosen = i;
    }
    // All busy: first the searches a later resumption showed to be over, then any.
    if (chosen == kSlotCount) chosen = OldestBusySlot(/*superseded_only=*/true);
    if (chosen == kSlotCount) chosen = OldestBusySlot(/*superseded_only=*/false);
    SearchSlot& slot = g_slots[chosen];
    const uint32_t generation = slot.generation + 1;
    slot = SearchSlot{};
    slot.busy = true;
    slot.generation = generation;
    slot.created = ++g_slot_clock;
    slot.last_use = slot.created;
    g_newest_live = slot.created;
    g_slots_reached = std::max(g_slots_reached, chosen + 1);
    return static_cast<uint16_t>(chosen);
}

void ReleaseSlot(uint16_t index) {
    SearchSlot& slot = g_slots[index];
    const uint32_t generation = slot.generation;
    slot = SearchSlot{};
    slot.generation = generation;
}

bool ResumeSlot(uint16_t index, uint32_t generation) {
    if (index >= kSlotCount) return false;
    SearchSlot& slot = g_slots[index];
    if (!slot.busy || slot.generation != generation) return false;
    // Commands nest their searches: resuming this one means every later one is over.
    if (slot.created < g_newest_live) {
        for (size_t i = 0; i < g_slots_reached; ++i) {
            SearchSlot& other = g_slots[i];
            if (other.busy && other.created > slot.created) other.superseded = true;
        }
        g_newest_live = slot.created;
    }
    slot.last_use = ++g_slot_clock;
    return true;
}

std::optional<uint32_t> ReconcileWithSearches(const DirView& current, const std::string& upper_name,
                                              std::optional<uint32_t> found) {
    // The same file is the same inode under the same host name: an inode number freed
    // by a deletion may come back for a newcomer, and a name handed out before a rename
    // names nothing after it.
    const auto same = [](const Entry& a, const Entry& b) {
        return a.inode == b.inode && a.host_name == b.host_name;
    };
    const FcbName form = FcbForm(upper_name);
    const Entry* handed = nullptr;
    for (size_t i = 0; i < g_slots_reached; ++i) {
        const SearchSlot& slot = g_slots[i];
        // A search over this very view hands out the names the lookup answers by.
        if (!slot.busy || slot.view.get() == &current) continue;
        const DirView& snapshot = *slot.view;
        if (snapshot.device != current.device || snapshot.inode != current.inode ||
            snapshot.location.mount != current.location.mount) {
            continue;
        }
        if (!FcbMatches(slot.pattern, form)) continue;
        const auto index = snapshot.FindShort(upper_name);
        if (!index || *index >= slot.snapshot_count) continue;
        const Entry& entry = snapshot.entries[*index];
        if (handed && !same(*handed, entry)) return std::nullopt;
        handed = &entry;
    }
    if (!handed) return found;
    if (found) return same(current.entries[*found], *handed) ? found : std::nullopt;
    const auto by_host = current.FindHost(handed->host_name);
    if (by_host && same(current.entries[*by_host], *handed)) return by_host;
    return std::nullopt;
}

void ForgetAllSearches() {
    for (SearchSlot& slot : g_slots) {
        const uint32_t generation = slot.generation;
        slot = SearchSlot{};
        slot.generation = generation;
    }
}

}  // namespace ombrel::dos
