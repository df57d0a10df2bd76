// Directory views: the DOS picture of one host directory (its entries in directory
// order, each with its 8.3 name), cached and validated by the directory's timestamps.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/src/dos_core.h"
#include "platform/src/dos_mounts.h"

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

struct Entry {
    std::string host_name;
    std::string short_name;  // upper case, "NAME.EXT"
    EntryKind kind = EntryKind::kFile;
    bool via_link = false;     // a symlink that stays inside the mount, shown as its target
    bool contested = false;    // another entry wanted this 8.3 name
    bool shares_long = false;  // another entry has the same upper-case long name
    bool removed = false;      // deleted through the layer since the scan
    std::optional<Age> age;    // read only for entries that collide with another
};

class DirView {
public:
    std::shared_ptr<MountPoint> mount;
    UniqueFd dir;  // O_RDONLY | O_DIRECTORY
    uint64_t device = 0;
    uint64_t inode = 0;
    Stamp modified;
    Stamp changed;
    Stamp scanned_at;      // wall clock when the scan began
    bool stale = false;    // rescan before any further use
    bool drifted = false;  // patched so that a fresh scan would name some entry otherwise
    std::vector<Entry> entries;

    // By 8.3 name, else by long name (Windows-1252), case-insensitively. A generated
    // name that no entry holds any more (an earlier view of this directory handed it
    // out) still finds the one entry whose host name generates it.
    std::optional<uint32_t> Find(std::string_view dos_name) const;
    std::optional<uint32_t> FindHost(std::string_view host_name) const;

    // The layer's own changes patch the view in place. When a fresh scan would name
    // some entry differently (a freed or taken collision), the view is marked drifted:
    // path lookups go on using it, the next search rescans it.
    void NoteRemoved(std::string_view host_name);
    void NoteAdded(const std::string& host_name, EntryKind kind, bool via_link);

    // Every entry takes the first free name of its own sequence (its 8.3 name when it
    // has one, then generated names with salt 0, 1, ...), the oldest entry first, so a
    // newcomer never takes a name from an entry that was there before it.
    void AssignShortNames();
    void BuildIndexes();

private:
    const Age& AgeOf(uint32_t index);
    bool Older(uint32_t a, uint32_t b);
    std::vector<uint32_t> ClaimOrder() const;
    bool ClaimNames(const std::vector<std::optional<std::string>>& plain);
    std::optional<uint32_t> Recall(const std::string& dos_name) const;
    void RememberGeneratedNames(uint32_t index) const;

    std::unordered_map<std::string, uint32_t> by_short_;
    std::unordered_map<std::string, uint32_t> by_long_;
    std::unordered_map<std::string, uint32_t> by_host_;
    // Every entry's generated names for salts 0-3, built on the first lookup that needs it.
    mutable bool recall_built_ = false;
    mutable std::unordered_map<std::string, uint32_t> by_generated_;
};

using ViewPtr = std::shared_ptr<DirView>;

// The view of directory `relative` (host names joined by '/', "" for the root) beneath
// the mount's root; rescanned when the directory's mtime or ctime moved, and for a
// `canonical` view (what a search shows) when our own changes made it drift.
Result<ViewPtr> ViewOf(const std::shared_ptr<MountPoint>& mount, const std::string& relative,
                       bool canonical = false);

// Looks `dos_name` up. On a miss, when `rescan_on_miss` and the view may have been
// scanned within one timestamp tick of a change, rescans once (replacing `view`).
std::optional<uint32_t> Lookup(ViewPtr& view, const std::string& relative,
                               std::string_view dos_name, bool rescan_on_miss);

// After the layer changed the directory itself: the view's timestamps follow.
void AfterOwnChange(const ViewPtr& view);

void ForgetAllViews();

}  // namespace ombrel::dos
