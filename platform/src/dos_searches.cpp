// The search slots behind FindFirst / FindNext, and what the searches still running
// mean for a name looked up in their directory.
#include "platform/src/dos_searches.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <unordered_map>
#include <vector>

namespace ombrel::dos {
namespace {

// Slots stay where they are as the table grows: callers hold references to them.
std::deque<SearchSlot> g_slots;
std::vector<uint16_t> g_free;  // released slots, taken again before the table grows
uint64_t g_slot_clock = 0;
// No busy slot that is not yet superseded was created later than this.
uint64_t g_newest_live = 0;

// The running searches by the directory they list (mount, device, inode), so that a
// lookup there meets only theirs; and by the key of their pattern's directory part.
struct DirectoryKey {
    const MountPoint* mount = nullptr;
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const DirectoryKey&) const = default;
};
struct DirectoryKeyHash {
    size_t operator()(const DirectoryKey& key) const {
        return std::hash<uint64_t>{}(key.inode * 0x9E3779B97F4A7C15ull ^ key.device) ^
               std::hash<const void*>{}(key.mount);
    }
};
std::unordered_map<DirectoryKey, std::vector<uint16_t>, DirectoryKeyHash> g_by_directory;
std::unordered_map<std::string, uint16_t> g_by_key;

DirectoryKey DirectoryOf(const SearchSlot& slot) {
    return DirectoryKey{slot.view->location.mount.get(), slot.view->device, slot.view->inode};
}

void Index(uint16_t index) {
    const SearchSlot& slot = g_slots[index];
    g_by_directory[DirectoryOf(slot)].push_back(index);
    g_by_key[slot.key] = index;
}

void Unindex(uint16_t index) {
    const SearchSlot& slot = g_slots[index];
    if (!slot.busy || !slot.view) return;
    const auto by_directory = g_by_directory.find(DirectoryOf(slot));
    if (by_directory != g_by_directory.end()) {
        std::erase(by_directory->second, index);
        if (by_directory->second.empty()) g_by_directory.erase(by_directory);
    }
    const auto by_key = g_by_key.find(slot.key);
    if (by_key != g_by_key.end() && by_key->second == index) g_by_key.erase(by_key);
}

// Empties the slot; its generation stays, so stale records find nothing.
void Empty(uint16_t index) {
    Unindex(index);
    SearchSlot& slot = g_slots[index];
    const uint32_t generation = slot.generation;
    slot = SearchSlot{};
    slot.generation = generation;
}

// Of a full table: first the searches a later resumption showed to be over, then any.
uint16_t SlotToTake() {
    size_t chosen = g_slots.size();
    uint64_t oldest = UINT64_MAX;
    for (const bool superseded_only : {true, false}) {
        for (size_t i = 0; i < g_slots.size(); ++i) {
            const SearchSlot& slot = g_slots[i];
            if (superseded_only && !slot.superseded) continue;
            if (slot.last_use < oldest) {
                oldest = slot.last_use;
                chosen = i;
            }
        }
        if (chosen < g_slots.size()) break;
    }
    return static_cast<uint16_t>(chosen);
}

uint16_t FreeSlot() {
    while (!g_free.empty()) {
        const uint16_t index = g_free.back();
        g_free.pop_back();
        if (!g_slots[index].busy) return index;
    }
    if (g_slots.size() < kMostSlots) {
        g_slots.emplace_back();
        return static_cast<uint16_t>(g_slots.size() - 1);
    }
    const uint16_t taken = SlotToTake();
    Empty(taken);
    return taken;
}

}  // namespace

SearchSlot& SlotAt(uint16_t index) {
    return g_slots[index];
}

size_t SlotCount() {
    return g_slots.size();
}

uint16_t AllocateSlot(ViewPtr view, Location dir, std::string key) {
    const uint16_t index = FreeSlot();
    SearchSlot& slot = g_slots[index];
    const uint32_t generation = slot.generation + 1;
    slot = SearchSlot{};
    slot.busy = true;
    slot.generation = generation;
    slot.created = ++g_slot_clock;
    slot.last_use = slot.created;
    slot.view = std::move(view);
    slot.dir = std::move(dir);
    slot.key = std::move(key);
    g_newest_live = slot.created;
    Index(index);
    return index;
}

void ReleaseSlot(uint16_t index) {
    Empty(index);
    g_free.push_back(index);
}

bool ResumeSlot(uint16_t index, uint32_t generation) {
    if (index >= g_slots.size()) return false;
    SearchSlot& slot = g_slots[index];
    if (!slot.busy || slot.generation != generation) return false;
    // Commands nest their searches: resuming this one means every later one is over.
    if (slot.created < g_newest_live) {
        for (SearchSlot& other : g_slots) {
            if (other.busy && other.created > slot.created) other.superseded = true;
        }
        g_newest_live = slot.created;
    }
    slot.last_use = ++g_slot_clock;
    return true;
}

std::optional<Location> DirectoryOfSearch(const std::string& key) {
    const auto found = g_by_key.find(key);
    if (found == g_by_key.end()) return std::nullopt;
    return g_slots[found->second].dir;
}

std::optional<uint32_t> ReconcileWithSearches(const DirView& current, const std::string& upper_name,
                                              std::optional<uint32_t> found) {
    // The same file is the same inode under the same host name: an inode number freed
    // by a deletion may come back for a newcomer, and a name handed out before a rename
    // names nothing after it.
    const auto same = [](const Entry& a, const Entry& b) {
        return a.inode == b.inode && a.host_name == b.host_name;
    };
    const auto over_here = g_by_directory.find(
        DirectoryKey{current.location.mount.get(), current.device, current.inode});
    if (over_here == g_by_directory.end()) return found;
    const FcbName form = FcbForm(upper_name);
    const Entry* handed = nullptr;
    for (const uint16_t number : over_here->second) {
        const SearchSlot& slot = g_slots[number];
        // A search over this very view hands out the names the lookup answers by.
        if (slot.view.get() == &current) continue;
        const DirView& snapshot = *slot.view;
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
    g_by_directory.clear();
    g_by_key.clear();
    g_free.clear();
    for (size_t i = g_slots.size(); i-- > 0;) {
        SearchSlot& slot = g_slots[i];
        const uint32_t generation = slot.generation;
        slot = SearchSlot{};
        slot.generation = generation;
        g_free.push_back(static_cast<uint16_t>(i));
    }
}

}  // namespace ombrel::dos
