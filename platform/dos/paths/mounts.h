// The mount table: drives A-Z over host directories, the current drive, and the current
// directory of each drive, held open by descriptor from the drive's root down.
#pragma once

#include <sys/types.h>

#include <compare>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos/core.h"
#include "platform/dos/paths/listing_ahead.h"

namespace ombrel::dos {

// A file's identity on the host.
struct FileId {
    uint64_t device = 0;
    uint64_t inode = 0;
    auto operator<=>(const FileId&) const = default;
};
FileId IdOf(const struct statx& st);
std::optional<FileId> IdOfFd(int fd);

struct MountPoint {
    int index = 0;  // 0 = A
    UniqueFd root;  // O_RDONLY | O_DIRECTORY; every open goes beneath it
    FileId root_id;
    std::string host_dir;
    std::string label;
    uint64_t serial = 0;  // distinguishes successive mounts of one letter
};

// One directory on the way from a mount's root to a held directory: its host name in
// the directory before it, a descriptor opened when it was entered, and its identity.
struct HeldDir {
    std::string name;
    std::shared_ptr<const UniqueFd> fd;  // O_RDONLY | O_DIRECTORY: also lists it
    FileId id;
    bool via_link = false;  // entered through a symlink that stays inside the mount
};

// One step of a held path, shared by every location below it: a location one level
// deeper adds a step and copies nothing, so the nested searches of a deep walk hold
// their directories at a constant cost each.
struct HeldStep {
    HeldDir dir;
    std::shared_ptr<const HeldStep> up;  // null: the step below the mount's root
    size_t depth = 1;
    bool through_link = false;  // this step or one above it entered through a symlink
    // The watch of the directory this step lies in (-1: none); every step up to the
    // root watched so.
    int parent_fd = -1;
    int parent_watch = -1;
    bool watched_path = false;
    // The names epoch at which the path to here was known to reach this very directory
    // without a link (0: not known).
    mutable uint64_t checked_epoch = 0;

    // `parent_fd`: the directory the step lies in.
    HeldStep(HeldDir entered, std::shared_ptr<const HeldStep> above, int parent_fd);
    // Lets go of the steps above one by one, so that a very deep chain needs no deep
    // recursion to go.
    ~HeldStep();
    HeldStep(const HeldStep&) = delete;
    HeldStep& operator=(const HeldStep&) = delete;
};

// A directory of a mounted drive, held by descriptor: what happens to its names on the
// host afterwards never takes an operation elsewhere. ".." is the held directory before it.
struct Location {
    std::shared_ptr<MountPoint> mount;
    std::shared_ptr<const HeldStep> last;  // null for the root

    bool IsRoot() const { return !last; }
    int Fd() const { return last ? last->dir.fd->get() : mount->root.get(); }
    FileId Id() const { return last ? last->dir.id : mount->root_id; }
    const HeldDir& Last() const { return last->dir; }  // not for the root
    size_t Depth() const { return last ? last->depth : 0; }
    bool ThroughLink() const { return last && last->through_link; }
    std::string Relative() const;  // host names joined by '/', "" for the root
    Location Parent() const { return Location{mount, last ? last->up : nullptr}; }
    Location Child(HeldDir entered) const;
    // The steps from the root down, this location's last.
    std::vector<const HeldDir*> Steps() const;
    AheadParent AheadKey() const {
        const FileId id = Id();
        return AheadParent{mount->serial, id.device, id.inode};
    }
    bool SameDirectory(const Location& other) const {
        return mount == other.mount && Id() == other.Id();
    }
};

// The directory `name` of `dir`, held as one more step: a real directory opened with
// O_NOFOLLOW (a link that took its name is refused), or with `via_link` a symlink that
// stays inside the mount, through OpenLinked. DOSERR_PATH_NOT_FOUND when it is not that.
// A real directory whose descriptor is held already, or was opened by the listing
// read-ahead (listing_ahead.h), takes that descriptor while the name still reaches that
// very directory. `status`, when given, gets the entered directory's status.
Result<Location> Enter(const Location& dir, const std::string& name, bool via_link,
                       struct statx* status = nullptr);

// The directory `name` of `dir`, of identity `id`, was just removed: its held
// descriptor, if any, is closed by the closing thread (deferred_close.h) once the last
// location holding it lets go of it, and is no longer taken for that name.
void NoteDirectoryRemoved(const Location& dir, const std::string& name, const FileId& id);

// Opens `name` of `dir` when it is a symlink that stays inside the mount: the kernel
// resolves it from the mount's root, and only while `dir` is still reached by its names
// (checked before and after), so a directory swapped since it was entered is refused.
// Returns the descriptor or -errno.
int OpenLinked(const Location& dir, const std::string& name, int flags);

// True when every held step is still the entry its name gives in the step before it,
// with no symlink on the way.
bool ReachedByNamesWithoutLinks(const Location& location);

constexpr int kDriveCount = 26;

std::shared_ptr<MountPoint> MountOf(int index);  // null when not mounted
int CurrentDriveIndex();                         // -1 when nothing is mounted
void SetCurrentDriveIndex(int index);

// The drive's current directory (the root when it has none).
Location CurrentLocation(int index);
void SetCurrentLocation(int index, Location location);
// Every drive's current directory, for the calls that must keep them in step.
template <class Visit>
void ForEachCurrentLocation(Visit visit);

// Makes `mount` drive mount->index with its root current, under a new serial; the
// first drive mounted becomes the current drive.
void InstallMount(std::shared_ptr<MountPoint> mount);
// Forgets every drive; nothing is current.
void ClearMounts();

// Drive index of a letter (either case), -1 for anything else.
int DriveIndexOfLetter(char letter);

namespace detail {
Location* CurrentSlot(int index);
}
template <class Visit>
void ForEachCurrentLocation(Visit visit) {
    for (int i = 0; i < kDriveCount; ++i) {
        if (Location* slot = detail::CurrentSlot(i)) visit(*slot);
    }
}

}  // namespace ombrel::dos
