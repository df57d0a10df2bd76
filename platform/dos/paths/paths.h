// DOS paths to host entries: drive letter, current directories, ".", "..", and a
// case-insensitive walk one component at a time, from held directory to held directory,
// that never leaves the mount.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/api/api.h"
#include "platform/dos/core.h"
#include "platform/dos/names/dirview.h"
#include "platform/dos/paths/mounts.h"

namespace ombrel::dos {

// The entry a DOS path names, with the view of the directory that holds it.
struct Node {
    Location parent;
    bool is_root = false;  // then `parent` is the root itself and `entry` is empty
    Entry entry;
    ViewPtr parent_view;

    bool IsDirectory() const { return is_root || entry.kind == EntryKind::kDirectory; }
    std::string Relative() const;  // host names from the root, for diagnostics
    FileId Id() const;             // of the directory entry (the link itself for a symlink)
};

// Where a new name goes: the directory, its view, and the last component as written.
struct CreateTarget {
    Location dir;
    ViewPtr view;
    std::string dos_name;
};

// The drive a path names (its "X:" or the current drive) and the rest of the path.
// DOSERR_INVALID_DRIVE when that drive is not mounted.
Result<int> DriveOfPath(std::string_view dos_path, std::string_view* rest);

// The directory `dos_path` names, held. `status`, when given, gets that directory's
// status where the walk read it entering the directory (nullopt where it entered none).
Result<Location> ResolveDirectory(std::string_view dos_path,
                                  std::optional<struct statx>* status = nullptr);
Result<Node> ResolveEntry(std::string_view dos_path);

struct SearchOrigin;
// The directory of a search pattern's directory part, as ResolveDirectory gives it, but
// walked from a search begun a moment ago whose directory part this one goes on from
// (the same, or with more components behind it), from the same start: a tree walk
// that names every level from the root costs the same per level at any depth.
// `origin` gets where this search starts from, for the searches after it.
Result<Location> ResolveSearchDirectory(std::string_view directory,
                                        std::optional<struct statx>* status, SearchOrigin* origin);
Result<CreateTarget> ResolveCreate(std::string_view dos_path);

// Makes the directory `dos_path` names current on its drive, held by descriptor. Only a
// real directory qualifies: a path that reaches it through a symlink is
// DOSERR_PATH_NOT_FOUND, and so is a held directory (".." of the current one) that its
// name no longer reaches, so a walk that enters subdirectories and comes back with ".."
// never lands elsewhere.
Status ChangeCurrentDirectory(std::string_view dos_path);

// Opens entry `entry` of `dir`: a real file or directory only as itself (O_NOFOLLOW, so
// an entry swapped for a link since the listing is refused), a symlink the view showed
// through OpenLinked. Returns the descriptor or -errno.
int OpenEntry(const Location& dir, const Entry& entry, int flags);

// The lookup of `dos_name` in `view` as the searches still running over that directory
// allow it: a name that one of them handed out for another file reaches nothing, and a
// name it handed out for a file that has since been renamed reaches that file.
std::optional<uint32_t> LookupName(ViewPtr& view, std::string_view dos_name);

// The entry a create or rename onto `dos_name` meets in `view` (nullopt: the name is
// free), without a rescan: O_EXCL and RENAME_NOREPLACE tell if it was taken meanwhile.
// DOSERR_ACCESS_DENIED when a running search handed the name out for another file.
Result<std::optional<uint32_t>> LookupTaken(const ViewPtr& view, std::string_view dos_name);

// For tests: called with the host name of each directory just before a path walk enters
// it, so that a test can swap it on the host at that very moment. Empty to remove.
OMBPLAT_TESTING void SetBeforeEnterHook(std::function<void(const std::string& host_name)> hook);

// Splits at the last "\", "/" or ":" into the directory part (with its separator) and
// the last component.
void SplitLastComponent(std::string_view dos_path, std::string_view* directory,
                        std::string_view* last);

// The directory's path as the drive shows it: "C:\" or "C:\SRC\SUB".
std::string DosPathOf(const Location& location);

}  // namespace ombrel::dos
