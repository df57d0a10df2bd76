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

struct Entry {
    std::string host_name;
    std::string short_name;  // upper case, "NAME.EXT"
    EntryKind kind = EntryKind::kFile;
    bool via_link = false;     // a symlink that stays inside the mount, shown as its target
    bool contested = false;    // another entry wanted this 8.3 name
    bool shares_long = false;  // another entry has the same upper-case long name
    bool removed = false;      // deleted through the layer since the scan
};

struct Stamp {
    int64_t seconds = 0;
    uint32_t nanoseconds = 0;
    bool operator==(const Stamp&) const = default;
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

    // By 8.3 name, else by long name (Windows-1252), case-insensitively.
    std::optional<uint32_t> Find(std::string_view dos_name) const;
    std::optional<uint32_t> FindHost(std::string_view host_name) const;

    // The layer's own changes patch the view in place. When a fresh scan would name
    // some entry differently (a freed or taken collision), the view is marked drifted:
    // path lookups go on using it, the next search rescans it.
    void NoteRemoved(std::string_view host_name);
    void NoteAdded(const std::string& host_name, EntryKind kind, bool via_link);

    void AssignShortNames();
    void BuildIndexes();

private:
    std::unordered_map<std::string, uint32_t> by_short_;
    std::unordered_map<std::string, uint32_t> by_long_;
    std::unordered_map<std::string, uint32_t> by_host_;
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
