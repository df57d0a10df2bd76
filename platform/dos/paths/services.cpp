// The DOS services on directories and names: _chdir, _getdcwd, _rmdir, _unlink, _rename,
// the current drive and _doserrno.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/api/dos.h"
#include "platform/dos/cancel.h"
#include "platform/dos/files/attrib.h"
#include "platform/dos/files/entry_point.h"
#include "platform/dos/files/handles.h"
#include "platform/dos/files/share.h"
#include "platform/dos/names/names.h"
#include "platform/dos/paths/deferred_close.h"
#include "platform/dos/paths/paths.h"
#include "platform/dos/text/charset.h"

namespace ombrel::dos {
namespace {

bool IsCurrentDirectoryOfAnyDrive(const FileId& id) {
    bool current = false;
    ForEachCurrentLocation([&](const Location& location) { current |= location.Id() == id; });
    return current;
}

// Deleting or renaming a file that any handle holds open (in this process or another,
// through any of its names) fails with DOSERR_ACCESS_DENIED, the answer DOS gives for
// an open file under file sharing. The check claims the file as a deny-all open would
// and keeps that claim while the change is made, so that opens made meanwhile see a
// holder that denies them. Directories hold no claims.
constexpr ShareRequest kChangeClaim{false, false, true, true};

// The file to claim, opened without blocking on anything odd (a FIFO, a device).
UniqueFd OpenToClaim(const Node& node) {
    return UniqueFd(OpenEntry(node.parent, node.entry, O_RDONLY | O_NONBLOCK | O_NOCTTY));
}

Result<UniqueFd> ClaimForChange(const Node& node) {
    if (node.IsDirectory()) return UniqueFd{};
    UniqueFd file = OpenToClaim(node);
    // A file we cannot open we cannot ask; the change itself then says what is wrong.
    if (!file.valid()) return UniqueFd{};
    if (!ClaimShare(file.get(), kChangeClaim).ok()) {
        return DosError{DOSERR_ACCESS_DENIED};
    }
    return file;
}

Status RemoveDir(std::string_view path) {
    const Result<Node> node = ResolveEntry(path);
    if (!node.ok()) return Status{DOSERR_PATH_NOT_FOUND};
    if (node->is_root) return Status{DOSERR_CURRENT_DIRECTORY};
    if (!node->IsDirectory()) return Status{DOSERR_PATH_NOT_FOUND};
    const auto info = InspectNode(node.value());
    if (!info) return Status{DOSERR_PATH_NOT_FOUND};
    if (info->attributes & _A_RDONLY) return Status{DOSERR_ACCESS_DENIED};
    const FileId id = node->Id();
    if (IsCurrentDirectoryOfAnyDrive(id)) return Status{DOSERR_CURRENT_DIRECTORY};
    if (::unlinkat(node->parent.Fd(), node->entry.host_name.c_str(), AT_REMOVEDIR) != 0) {
        return Status{errno == ENOENT ? DOSERR_PATH_NOT_FOUND : DOSERR_ACCESS_DENIED};
    }
    NoteDirectoryRemoved(node->parent, node->entry.host_name, id);
    node->parent_view->NoteRemoved(node->entry.host_name);
    AfterOwnChange(node->parent_view);
    return Status{};
}

// Removes the entry's name, and the view follows. unlinkat removes a symlink itself,
// never what it points to.
Status UnlinkName(const Node& node) {
    if (::unlinkat(node.parent.Fd(), node.entry.host_name.c_str(), 0) != 0) {
        return Status{errno == ENOENT ? DOSERR_FILE_NOT_FOUND : DOSERR_ACCESS_DENIED};
    }
    node.parent_view->NoteRemoved(node.entry.host_name);
    AfterOwnChange(node.parent_view);
    return Status{};
}

// A symlink that shows as a directory is a name, not a directory: it goes the way of a
// file. Only the link the listing showed is removed; had its name been given to
// anything else since, the removal would take that instead, so it is refused.
Status UnlinkDirectoryLink(const Node& node) {
    struct statx st {};
    if (!StatAt(node.parent.Fd(), node.entry.host_name, &st) || !S_ISLNK(st.stx_mode) ||
        st.stx_ino != node.entry.inode) {
        return Status{DOSERR_ACCESS_DENIED};
    }
    const auto info = InspectNode(node);
    if (info && (info->attributes & _A_RDONLY)) return Status{DOSERR_ACCESS_DENIED};
    return UnlinkName(node);
}

// Unlink of an entry that is no symlink: opened first, so that one status read, of the
// very file the descriptor holds, gives its attributes, and the descriptor is the
// claim. A file whose last name went has its descriptor closed by the closing thread,
// where its inode is freed.
Status UnlinkOpened(const Node& node, UniqueFd file) {
    struct statx st {};
    const auto info = InspectOpenedEntry(node.entry, file.get(), &st);
    if (!info) return Status{DOSERR_FILE_NOT_FOUND};
    if (info->attributes & _A_RDONLY) return Status{DOSERR_ACCESS_DENIED};
    if (!ClaimShare(file.get(), kChangeClaim).ok()) return Status{DOSERR_ACCESS_DENIED};
    const Status unlinked = UnlinkName(node);
    if (unlinked.ok() && !info->is_directory && st.stx_nlink == 1 &&
        st.stx_size <= kDeferredCloseBytes) {
        CloseLater(std::move(file));
    }
    return unlinked;
}

Status Unlink(std::string_view path) {
    const Result<Node> node = ResolveEntry(path);
    if (!node.ok()) return Status{FileErrorOf(node.error())};
    if (!node->is_root && node->entry.via_link && node->IsDirectory()) {
        return UnlinkDirectoryLink(node.value());
    }
    if (node->IsDirectory()) return Status{DOSERR_ACCESS_DENIED};
    if (!node->entry.via_link) {
        // What cannot be opened (a symlink put in its place since the listing, a socket)
        // is looked at by name below.
        UniqueFd file = OpenToClaim(node.value());
        if (file.valid()) return UnlinkOpened(node.value(), std::move(file));
    }
    const auto info = InspectNode(node.value());
    if (!info) return Status{DOSERR_FILE_NOT_FOUND};
    if (info->attributes & _A_RDONLY) return Status{DOSERR_ACCESS_DENIED};
    const UniqueFd claim = OMB_TRY(ClaimForChange(node.value()));
    return UnlinkName(node.value());
}

bool IsEntryOf(const Node& source, const CreateTarget& target, uint32_t index) {
    return target.dir.SameDirectory(source.parent) &&
           target.view->entries[index].host_name == source.entry.host_name;
}

// The host name a rename writes. Renamed to its own DOS name, the file keeps its host
// name, and only an entry of that host name in the target directory stands in its way.
// Otherwise the name as written, or the existing entry's when the new name already
// resolves to the entry being renamed (a long name in another case, say).
Result<std::string> NewHostName(const Node& source, const CreateTarget& target) {
    if (UpperCp1252(target.dos_name) == std::string_view(source.entry.short_name)) {
        const auto index = target.view->FindByHostName(source.entry.host_name);
        if (index && !IsEntryOf(source, target, *index)) return DosError{DOSERR_ACCESS_DENIED};
        return source.entry.host_name;
    }
    const std::optional<std::string> written = Cp1252ToUtf8(target.dos_name);
    if (const auto index = OMB_TRY(LookupTaken(target.view, target.dos_name))) {
        if (!IsEntryOf(source, target, *index)) return DosError{DOSERR_ACCESS_DENIED};
        const Entry& existing = target.view->entries[*index];
        if (!IsCreatableName(target.dos_name) || !written) return existing.host_name;
        return *written;
    }
    if (!IsCreatableName(target.dos_name) || !written) return DosError{DOSERR_PATH_NOT_FOUND};
    return *written;
}

// Keeps the current directories that hold a directory that moved in step with it: the
// descriptors follow by themselves, the names they show are set here.
void FollowMovedDirectory(const FileId& moved, const Location& to, const std::string& name) {
    ForEachCurrentLocation([&](Location& current) {
        if (current.mount != to.mount) return;
        const std::vector<const HeldDir*> steps = current.Steps();
        for (size_t k = 0; k < steps.size(); ++k) {
            if (steps[k]->id != moved) continue;
            HeldDir step = *steps[k];
            step.name = name;
            Location followed = to.Child(std::move(step));
            for (size_t below = k + 1; below < steps.size(); ++below)
                followed = followed.Child(*steps[below]);
            current = std::move(followed);
            return;
        }
    });
}

// Where descriptor `fd` is on the host, as host names from the mount's root joined by
// '/' ("" for the root itself): the kernel's own path of each, so links on the way to
// either count for nothing. Nullopt when that path is not beneath the root.
std::optional<std::string> PathInMount(const MountPoint& mount, int fd) {
    const auto host_path = [](int of) -> std::optional<std::string> {
        std::array<char, PATH_MAX> path{};
        const ssize_t length = ::readlink(ProcPath(of).c_str(), path.data(), path.size());
        if (length <= 0 || static_cast<size_t>(length) >= path.size()) return std::nullopt;
        return std::string(path.data(), static_cast<size_t>(length));
    };
    const std::optional<std::string> root = host_path(mount.root.get());
    std::optional<std::string> path = host_path(fd);
    if (!root || !path) return std::nullopt;
    if (*path == *root) return std::string();
    const std::string prefix = root->ends_with('/') ? *root : *root + '/';
    if (!path->starts_with(prefix)) return std::nullopt;
    return path->substr(prefix.size());
}

// The shortest relative link text from directory `from` to `to`, both as PathInMount
// gives them: up out of what they do not share, then down.
std::string RelativeLinkText(std::string_view from, std::string_view to) {
    const auto parts = [](std::string_view path) {
        std::vector<std::string_view> split;
        for (size_t at = 0; at < path.size();) {
            const size_t end = std::min(path.find('/', at), path.size());
            split.push_back(path.substr(at, end - at));
            at = end + 1;
        }
        return split;
    };
    const std::vector<std::string_view> from_parts = parts(from);
    const std::vector<std::string_view> to_parts = parts(to);
    size_t shared = 0;
    while (shared < from_parts.size() && shared < to_parts.size() &&
           from_parts[shared] == to_parts[shared]) {
        ++shared;
    }
    std::string text;
    for (size_t k = shared; k < from_parts.size(); ++k) text = JoinRelative(text, "..");
    for (size_t k = shared; k < to_parts.size(); ++k) text = JoinRelative(text, to_parts[k]);
    return text.empty() ? "." : text;
}

// Removes `name` of `dir` only while it is still the symlink of that inode, so that a
// name something else took meanwhile is never removed in its place.
bool UnlinkTheLink(int dir, const std::string& name, uint64_t inode) {
    struct statx st {};
    return StatAt(dir, name, &st) && S_ISLNK(st.stx_mode) && st.stx_ino == inode &&
           ::unlinkat(dir, name.c_str(), 0) == 0;
}

// Moves the symlink `source`, which the view shows as its target, into another directory
// so that it still reaches that very target: a new link at `host_name` whose text is the
// way there from the new directory, never replacing a name, then the old link goes. A
// failure on the way leaves the old link as it was and no new one. The link is never
// followed to move its target.
Status MoveLink(const Node& source, const CreateTarget& target, const std::string& host_name) {
    const UniqueFd reached(OpenLinked(source.parent, source.entry.host_name, O_PATH));
    if (!reached.valid()) return Status{DOSERR_FILE_NOT_FOUND};
    const std::optional<FileId> reached_id = IdOfFd(reached.get());
    const std::optional<std::string> to = PathInMount(*source.parent.mount, reached.get());
    const std::optional<std::string> from = PathInMount(*source.parent.mount, target.dir.Fd());
    if (!reached_id || !to || !from) return Status{DOSERR_ACCESS_DENIED};
    const std::string text = RelativeLinkText(*from, *to);
    if (::symlinkat(text.c_str(), target.dir.Fd(), host_name.c_str()) != 0) {
        return Status{errno == ENOENT ? DOSERR_PATH_NOT_FOUND : DOSERR_ACCESS_DENIED};
    }
    struct statx made {};
    if (!StatAt(target.dir.Fd(), host_name, &made)) return Status{DOSERR_ACCESS_DENIED};
    const UniqueFd now_reached(OpenLinked(target.dir, host_name, O_PATH));
    if (!now_reached.valid() || IdOfFd(now_reached.get()) != reached_id ||
        !UnlinkTheLink(source.parent.Fd(), source.entry.host_name, source.entry.inode)) {
        UnlinkTheLink(target.dir.Fd(), host_name, made.stx_ino);
        return Status{DOSERR_ACCESS_DENIED};
    }
    return Status{};
}

Status Rename(std::string_view old_path, std::string_view new_path) {
    std::string_view rest;
    const Result<int> old_drive = DriveOfPath(old_path, &rest);
    const Result<int> new_drive = DriveOfPath(new_path, &rest);
    if (!old_drive.ok() || !new_drive.ok()) return Status{DOSERR_PATH_NOT_FOUND};
    if (old_drive.value() != new_drive.value()) return Status{DOSERR_NOT_SAME_DEVICE};
    const Result<Node> source = ResolveEntry(old_path);
    if (!source.ok()) return Status{FileErrorOf(source.error())};
    if (source->is_root) return Status{DOSERR_ACCESS_DENIED};
    const Result<CreateTarget> target = ResolveCreate(new_path);
    if (!target.ok()) return Status{FileErrorOf(target.error())};
    const std::string host_name = OMB_TRY(NewHostName(source.value(), target.value()));
    const bool same_dir = target->dir.SameDirectory(source->parent);
    if (host_name == source->entry.host_name && same_dir) return Status{};
    const UniqueFd claim = OMB_TRY(ClaimForChange(source.value()));
    const FileId moved = source->Id();
    // A link's text reads from its own directory: moved elsewhere, it is written anew.
    if (source->entry.via_link && !same_dir) {
        OMB_TRY(MoveLink(source.value(), target.value(), host_name));
    } else if (::renameat2(source->parent.Fd(), source->entry.host_name.c_str(), target->dir.Fd(),
                           host_name.c_str(), RENAME_NOREPLACE) != 0) {
        return Status{errno == ENOENT ? DOSERR_FILE_NOT_FOUND : DOSERR_ACCESS_DENIED};
    }
    source->parent_view->NoteRemoved(source->entry.host_name);
    // A link renamed, even in its own directory, is left to a rescan to show as a link.
    target->view->NoteAdded(host_name, source->entry.kind, source->entry.via_link,
                            source->entry.inode);
    AfterOwnChange(source->parent_view);
    AfterOwnChange(target->view);
    if (source->IsDirectory()) FollowMovedDirectory(moved, target->dir, host_name);
    return Status{};
}

}  // namespace
}  // namespace ombrel::dos

using namespace ombrel::dos;

/* _chdir (INT 21h AH=3Bh) */
int16_t _chdir(LPCSTR path) {
    const PathEntry entry;
    return ReportStatus(path ? ChangeCurrentDirectory(path) : Status{DOSERR_PATH_NOT_FOUND});
}
// A cancelled command removes and renames nothing more, but for the file it was writing.
/* _rmdir (INT 21h AH=3Ah) */
int16_t _rmdir(LPCSTR path) {
    const PathEntry entry;
    if (CancelRequested()) return ReportStatus(Status{DOSERR_ACCESS_DENIED});
    return ReportStatus(path ? RemoveDir(path) : Status{DOSERR_PATH_NOT_FOUND});
}
/* _unlink (INT 21h AH=41h) */
int16_t _unlink(LPCSTR path) {
    const PathEntry entry;
    if (CancelRequested()) {
        const Result<Node> node =
            path ? ResolveEntry(path) : Result<Node>{DosError{DOSERR_FILE_NOT_FOUND}};
        if (!node.ok() || node->IsDirectory() || !IsUnfinishedCreation(node->Id()))
            return ReportStatus(Status{DOSERR_ACCESS_DENIED});
        ForgetUnfinishedCreation();
    }
    return ReportStatus(path ? Unlink(path) : Status{DOSERR_FILE_NOT_FOUND});
}
/* _rename (INT 21h AH=56h) */
int16_t _rename(LPCSTR old_path, LPCSTR new_path) {
    const PathEntry entry;
    if (CancelRequested()) return ReportStatus(Status{DOSERR_ACCESS_DENIED});
    if (old_path == nullptr || new_path == nullptr)
        return ReportStatus(Status{DOSERR_FILE_NOT_FOUND});
    return ReportStatus(Rename(old_path, new_path));
}
/* _doserrno (C run-time; INT 21h AH=59h) */
int16_t _doserrno(void) {
    return LastDosError();
}

/* _getdcwd (C run-time; INT 21h AH=47h) */
LPSTR _getdcwd(int16_t drive, LPSTR buffer, int16_t max_length) {
    const int index = drive == 0 ? CurrentDriveIndex() : drive - 1;
    if (!MountOf(index)) return ReportError(DOSERR_INVALID_DRIVE, LPSTR{nullptr});
    const std::string path = DosPathOf(CurrentLocation(index));
    if (buffer == nullptr || max_length <= 0 || path.size() >= static_cast<size_t>(max_length)) {
        return ReportError(DOSERR_PATH_NOT_FOUND, LPSTR{nullptr});
    }
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return buffer;
}

/* _getdrive (INT 21h AH=19h) */
uint16_t _getdrive(void) {
    return static_cast<uint16_t>(CurrentDriveIndex() + 1);
}

/* _dos_setdrive (INT 21h AH=0Eh) */
void _dos_setdrive(uint16_t drive, uint16_t* number_of_drives) {
    if (drive >= 1 && drive <= kDriveCount && MountOf(drive - 1)) SetCurrentDriveIndex(drive - 1);
    if (number_of_drives != nullptr) *number_of_drives = kDriveCount;
}
