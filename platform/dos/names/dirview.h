// Directory views: the DOS picture of one host directory (its entries in directory
// order, each with its 8.3 name), cached and validated by the directory's timestamps.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/api/api.h"
#include "platform/dos/core.h"
#include "platform/dos/names/names.h"
#include "platform/dos/paths/mounts.h"

namespace ombrel::dos {

enum class EntryKind : uint8_t { kFile, kDirectory };

struct Stamp {
    int64_t seconds = 0;
    uint32_t nanoseconds = 0;
    auto operator<=>(const Stamp&) const = default;
};

// When an entry came into the directory: its birth time where the file system keeps
// one, else its inode change time; the inode number orders entries born in one tick.
struct Age {
    Stamp born;
    uint64_t inode = 0;
    auto operator<=>(const Age&) const = default;
};

// The DOS bits of an entry's user.DOSATTRIB as last read, and the inode change time
// and inode they were read under: writing the attribute moves the change time. Packed,
// since every entry of a view holds one.
struct StoredBits {
    int64_t changed_seconds = 0;
    uint64_t inode = 0;
    uint32_t changed_nanoseconds = 0;
    uint8_t bits = 0;
    bool known = false;  // read, and still good for the change time it was read under

    StoredBits() = default;
    StoredBits(const Stamp& changed, uint64_t inode, uint8_t bits)
        : changed_seconds(changed.seconds),
          inode(inode),
          changed_nanoseconds(changed.nanoseconds),
          bits(bits),
          known(true) {}
    Stamp changed() const { return Stamp{changed_seconds, changed_nanoseconds}; }
};

struct Entry {
    std::string host_name;
    ShortName short_name;  // upper case, "NAME.EXT"
    uint64_t inode = 0;    // of the directory entry (the link itself for a symlink)
    EntryKind kind = EntryKind::kFile;
    bool via_link = false;     // a symlink that stays inside the mount, shown as its target
    bool own_name = false;     // the short name is the host name itself, upper-cased
    bool contested = false;    // another entry wanted this 8.3 name
    bool shares_long = false;  // another entry has the same upper-case long name
    bool removed = false;      // deleted through the layer since the scan
    // Kept by InspectEntry, so that looking at an unchanged file again reads no attribute.
    mutable StoredBits stored;
};

// An open-addressing hash table of entry numbers. It keeps each key's hash, never the
// key itself: the caller tells whether an entry has the key asked for. So a view of
// many entries makes no allocation per entry, and frees none.
class EntryIndex {
public:
    static uint32_t Hash(std::string_view key);

    void Reset(size_t expected);
    // The slot that holds the entry of `hash` that `matches` accepts, or nullptr.
    template <class Matches>
    uint32_t* Find(uint32_t hash, Matches matches) {
        if (slots_.empty()) return nullptr;
        const size_t mask = slots_.size() - 1;
        for (size_t at = hash & mask;; at = (at + 1) & mask) {
            Slot& slot = slots_[at];
            if (slot.index == kEmpty) return nullptr;
            if (slot.index != kGone && slot.hash == hash && matches(slot.index)) return &slot.index;
        }
    }
    template <class Matches>
    const uint32_t* Find(uint32_t hash, Matches matches) const {
        return const_cast<EntryIndex*>(this)->Find(hash, matches);
    }
    bool empty() const { return taken_ == 0; }
    // Adds `index` under `hash`; the caller has found no entry with its key.
    void Add(uint32_t hash, uint32_t index);
    // Takes the entry out of the slot Find gave.
    static void Erase(uint32_t* slot) { *slot = kGone; }

private:
    static constexpr uint32_t kEmpty = UINT32_MAX;
    static constexpr uint32_t kGone = UINT32_MAX - 1;
    struct Slot {
        uint32_t hash = 0;
        uint32_t index = kEmpty;
    };
    void Grow();

    std::vector<Slot> slots_;  // a power of two of them, at most half taken
    size_t taken_ = 0;         // slots in use or gone
};

class DirView {
public:
    DirView();
    ~DirView();
    DirView(const DirView&) = delete;
    DirView& operator=(const DirView&) = delete;

    Location location;  // as held when the view was scanned
    uint64_t device = 0;
    uint64_t inode = 0;
    Stamp modified;
    Stamp changed;
    Stamp scanned_at;    // wall clock when the scan began
    bool stale = false;  // rescan before any further use
    std::vector<Entry> entries;

    // The directory, read and named from through the descriptor `location` holds
    // (O_RDONLY | O_DIRECTORY), which lives as long as the view does.
    int Dir() const { return location.Fd(); }

    // By 8.3 name, else by long name (Windows-1252), case-insensitively. A generated
    // name answers only for the entry that holds it in this view.
    std::optional<uint32_t> Find(std::string_view dos_name) const;
    std::optional<uint32_t> FindShort(std::string_view upper_name) const;
    std::optional<uint32_t> FindHost(std::string_view host_name) const;
    // The entry of that host name, else the one whose long name is it without regard
    // to case (the oldest of such case variants): never one by its 8.3 name alone.
    std::optional<uint32_t> FindByHostName(std::string_view host_name) const;

    // The layer's own changes patch the view in place. When a fresh scan would name
    // some entry differently (a freed or taken collision), the view is marked stale, so
    // that no lookup answers with a name that no fresh listing shows.
    void NoteRemoved(std::string_view host_name);
    void NoteAdded(const std::string& host_name, EntryKind kind, bool via_link, uint64_t inode);

    // A host name that is a valid 8.3 name is its entry's short name whatever the age
    // (of case variants, the oldest keeps it). The other entries take the first free
    // generated name of their sequence (salt 0, 1, ..., the forms of GeneratedNames),
    // the oldest entry first, never one that equals a host name of the directory.
    void AssignShortNames();
    // The first step of it, for the entries added since the last call: a scan takes it
    // batch by batch, while the next batch is listed.
    void ClaimOwnNames();
    void BuildIndexes();
    // The indexes are built on the first lookup: a view that is only listed (every
    // directory of a tree walk but the few its paths pass through) never needs them.
    void EnsureIndexes() const;

private:
    Age ReadAge(uint32_t index) const;
    const Age& AgeOf(uint32_t index);
    // The ages of `indexes` (none known yet, no two alike), read by a few threads when
    // they are many.
    void ReadAges(const std::vector<uint32_t>& indexes);
    bool AgeKnown(uint32_t index) const { return index < ages_.size() && ages_[index]; }
    // Both ages known. Hard links share their age; the host names' bytes settle those.
    bool OlderKnown(uint32_t a, uint32_t b) const;
    bool Older(uint32_t a, uint32_t b);
    // Entries of known age, the oldest first.
    void SortByAge(std::vector<uint32_t>& indexes) const;
    // Generated names are claimed in two parts: the entries of unknown age each take
    // their first name, and the entries of known age claim theirs, oldest first.
    struct Claims;
    void ClaimFirstNames(Claims& claims);
    bool ClaimByAge(Claims& claims);
    // True when `candidate` is the own name of an entry, which is marked as wanted.
    bool IsOwnName(Claims& claims, std::string_view candidate);
    // The slots of each index that hold `key`, or nullptr.
    uint32_t* ShortSlot(std::string_view key);
    uint32_t* LongSlot(std::string_view key);
    uint32_t* HostSlot(std::string_view key);
    // Indexes entry `index` under its long name, the oldest of case variants answering.
    void IndexLong(uint32_t index);

    // By entry number, read only for entries that collide with another: most views
    // never need one, and the others only a few.
    std::vector<std::optional<Age>> ages_;
    // While short names are assigned: the entries that hold their host name as short
    // name, keyed by it, and how many entries have claimed theirs so far.
    EntryIndex own_names_;
    std::vector<bool> holds_own_;
    uint32_t claimed_ = 0;
    // While a scan lists: the generated names of the entries listed so far, and the
    // ages read meanwhile once the directory shows crowded.
    struct Listed;
    std::unique_ptr<Listed> listed_;
    EntryIndex by_short_;
    EntryIndex by_long_;  // upper-case Windows-1252 form of the host name
    EntryIndex by_host_;
    bool indexed_ = false;
};

using ViewPtr = std::shared_ptr<DirView>;

// The wall clock; and whether `stamp`, as seen at `now`, lies more than a clock tick
// before it, so that any change made since has moved it. Timestamps move in coarse ticks,
// and a change within the tick of the one seen may leave the stamp as it was.
Stamp WallClock();
bool SettledBefore(const Stamp& stamp, const Stamp& now);

// Told of each entry as a scan finds it (its name, inode, kind and link bit are set;
// its short name is not yet), and of the scan's end, so that work on the entries can
// begin while the scan still runs.
class ScanListener {
public:
    // Before the first entry; `entries_expected` is a guess from the directory's size.
    virtual void Started(const DirView& view, size_t entries_expected) = 0;
    virtual void Found(const DirView& view, uint32_t index) = 0;
    virtual void Finished(const DirView& view) = 0;

protected:
    ~ScanListener() = default;
};

// The view of the held directory `location`; rescanned when the directory's mtime or
// ctime moved, or when our own changes left it stale. `status`: that directory's status
// as its caller read it a moment ago (entering it), else it is read here. `listener`
// hears of a scan, when there is one.
Result<ViewPtr> ViewOf(const Location& location, const struct statx* status = nullptr,
                       ScanListener* listener = nullptr);

// Looks `dos_name` up. On a miss, when `rescan_on_miss` and the view may have been
// scanned within one timestamp tick of a change, rescans once (replacing `view`).
std::optional<uint32_t> Lookup(ViewPtr& view, std::string_view dos_name, bool rescan_on_miss);

// After the layer changed the directory itself: the view's timestamps follow.
void AfterOwnChange(const ViewPtr& view);

void ForgetAllViews();

// For tests: called after each batch of entries a listing reads.
OMBPLAT_TESTING void SetAfterListingBatchHook(std::function<void()> hook);

}  // namespace ombrel::dos
