// The search slots behind FindFirst / FindNext, and what the searches still running
// mean for a name looked up in their directory.
#include "platform/dos/search/searches.h"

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

// The running searches by the directory they list (mount, device, inode), so that a
// lookup there meets only theirs.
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
// The running searches taken last, newest at the back, with their generations then: a
// walk's next search goes on from one of them. A search that ends leaves the list, so
// that the short searches of a directory's subdirectories, each over before the next
// begins, never push out the one still listing that directory.
constexpr size_t kRecent = 4;
std::vector<std::pair<uint16_t, uint32_t>> g_recent;

DirectoryKey DirectoryOf(const SearchSlot& slot) {
    return DirectoryKey{slot.view->location.mount.get(), slot.view->device, slot.view->inode};
}

void Index(uint16_t index) {
    const SearchSlot& slot = g_slots[index];
    g_by_directory[DirectoryOf(slot)].push_back(index);
    if (g_recent.size() == kRecent) g_recent.erase(g_recent.begin());
    g_recent.emplace_back(index, slot.generation);
}

void Unindex(uint16_t index) {
    const SearchSlot& slot = g_slots[index];
    if (!slot.busy || !slot.view) return;
    const auto by_directory = g_by_directory.find(DirectoryOf(slot));
    if (by_directory != g_by_directory.end()) {
        std::erase(by_directory->second, index);
        if (by_directory->second.empty()) g_by_directory.erase(by_directory);
    }
    std::erase(g_recent, std::pair{index, slot.generation});
}

// Empties the slot; its generation stays, so stale records find nothing.
void Empty(uint16_t index) {
    Unindex(index);
    SearchSlot& slot = g_slots[index];
    const uint32_t generation = slot.generation;
    slot = SearchSlot{};
    slot.generation = generation;
}

// Frees slots of a full table, many at once so that the work is shared by the searches
// that take them: every search a later resumption showed to be over (commands nest
// their searches, so a search is over once one begun before it was resumed after its
// own last use), else the least recently used eighth.
void ReclaimSlots() {
    std::vector<uint16_t> by_age(g_slots.size());
    for (size_t i = 0; i < by_age.size(); ++i) by_age[i] = static_cast<uint16_t>(i);
    std::sort(by_age.begin(), by_age.end(),
              [](uint16_t a, uint16_t b) { return g_slots[a].created < g_slots[b].created; });
    std::vector<uint16_t> over;
    uint64_t latest_older_use = 0;  // of the searches begun before the one looked at
    for (const uint16_t i : by_age) {
        if (latest_older_use > g_slots[i].last_use) over.push_back(i);
        latest_older_use = std::max(latest_older_use, g_slots[i].last_use);
    }
    if (over.empty()) {
        const auto by_use = [](uint16_t a, uint16_t b) {
            return g_slots[a].last_use < g_slots[b].last_use;
        };
        const size_t eighth = std::max<size_t>(1, by_age.size() / 8);
        std::nth_element(by_age.begin(), by_age.begin() + static_cast<long>(eighth - 1),
                         by_age.end(), by_use);
        over.assign(by_age.begin(), by_age.begin() + static_cast<long>(eighth));
    }
    for (const uint16_t i : over) {
        Empty(i);
        g_free.push_back(i);
    }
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
    ReclaimSlots();
    return FreeSlot();
}

}  // namespace

SearchSlot& SlotAt(uint16_t index) {
    return g_slots[index];
}

size_t SlotCount() {
    return g_slots.size();
}

uint16_t AllocateSlot(ViewPtr view, Location dir, SearchOrigin origin) {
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
    slot.origin = std::move(origin);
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
    slot.last_use = ++g_slot_clock;
    return true;
}

std::optional<Location> NearestSearch(const SearchOrigin& origin, std::string_view* rest) {
    for (auto recent = g_recent.rbegin(); recent != g_recent.rend(); ++recent) {
        const SearchSlot& slot = g_slots[recent->first];
        if (!slot.busy || slot.generation != recent->second) continue;
        const SearchOrigin& from = slot.origin;
        if (from.mount != origin.mount || from.base != origin.base ||
            !std::string_view(origin.text).starts_with(from.text)) {
            continue;
        }
        *rest = std::string_view(origin.text).substr(from.text.size());
        return slot.dir;
    }
    return std::nullopt;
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
    g_recent.clear();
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
