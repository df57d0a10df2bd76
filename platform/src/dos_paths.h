// DOS paths to host entries: drive letter, current directories, ".", "..", and a
// case-insensitive walk one component at a time that never leaves the mount.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/src/dos_core.h"
#include "platform/src/dos_dirview.h"
#include "platform/src/dos_mounts.h"

namespace ombrel::dos {

// A directory of a mounted drive, as host names from its root.
struct Location {
    std::shared_ptr<MountPoint> mount;
    std::vector<std::string> components;

    std::string Relative() const;  // "" for the root
    Location Parent() const;
};

// The entry a DOS path names, with the view of the directory that holds it.
struct Node {
    Location parent;
    bool is_root = false;  // then `parent` is the root itself and `entry` is empty
    Entry entry;
    ViewPtr parent_view;

    bool IsDirectory() const { return is_root || entry.kind == EntryKind::kDirectory; }
    std::string Relative() const;
    Location AsLocation() const;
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

Result<Location> ResolveDirectory(std::string_view dos_path);
Result<Node> ResolveEntry(std::string_view dos_path);
Result<CreateTarget> ResolveCreate(std::string_view dos_path);
bool IsDirectoryPath(std::string_view dos_path);

// Makes the directory `dos_path` names current on its drive. Only a real directory
// qualifies: a path that reaches it through a symlink is DOSERR_PATH_NOT_FOUND, so a
// walk that enters subdirectories and comes back with ".." never lands elsewhere.
Status ChangeCurrentDirectory(std::string_view dos_path);

// Splits at the last "\", "/" or ":" into the directory part (with its separator) and
// the last component.
void SplitLastComponent(std::string_view dos_path, std::string_view* directory,
                        std::string_view* last);

// The directory's path as the drive shows it: "C:\" or "C:\SRC\SUB".
std::string DosPathOf(const Location& location);

}  // namespace ombrel::dos
