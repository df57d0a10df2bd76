// The drives as the host and the tests see them (platform/dos/paths/drives.h): mounting, labels,
// the current drive and directories. Above the mount table, the views, path resolution
// and the searches, which it keeps in step when the drives go away.
#include "platform/dos/paths/drives.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "platform/dos/command.h"
#include "platform/dos/names/dirview.h"
#include "platform/dos/paths/deferred_close.h"
#include "platform/dos/paths/listing_ahead.h"
#include "platform/dos/paths/mounts.h"
#include "platform/dos/paths/paths.h"
#include "platform/dos/search/searches.h"
#include "platform/dos/text/charset.h"

namespace ombrel::dos {
namespace {

// Drive letters become indices and DOS paths become nodes here, while the state itself stays with
// the mount table, the current locations, the views and the searches. Setters report failure as a
// line of text or false, and string getters give an empty string, so a caller can't tell from that
// why a path failed. A drive has to be installed by Mount before its label, current directory or
// selection can be used.
constexpr size_t kLabelMax = 11;

}  // namespace

// Every check comes before InstallMount, so a failed mount leaves the table as it was. A label of
// 11 bytes passes, one of 12 fails.
Expected<void> Mount(char letter, const std::string& host_dir, std::string_view label) {
    const int index = DriveIndexOfLetter(letter);
    if (index < 0) return Failure{"Invalid drive letter"};
    if (label.size() > kLabelMax) return Failure{"Volume label longer than 11 characters"};
    // O_DIRECTORY makes the open of a plain file fail with ENOTDIR, which gets its own message.
    // The descriptor then lives as long as the MountPoint.
    UniqueFd root(::open(host_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid()) {
        return Failure{errno == ENOTDIR ? "Not a directory: " + host_dir
                                        : "Cannot open " + host_dir + ": " + std::strerror(errno)};
    }
    // DirectoryWithin stops its climb through the parents at this identity.
    const std::optional<FileId> root_id = IdOfFd(root.get());
    if (!root_id) return Failure{"Cannot open " + host_dir + ": " + std::strerror(errno)};
    auto mount = std::make_shared<MountPoint>();
    mount->index = index;
    mount->root = std::move(root);
    mount->root_id = *root_id;
    mount->host_dir = host_dir;
    mount->label = std::string(label);
    InstallMount(std::move(mount));
    return {};
}

Expected<void> SetLabel(char letter, std::string_view label) {
    const std::shared_ptr<MountPoint> mount = MountOf(DriveIndexOfLetter(letter));
    if (!mount) return Failure{"Invalid drive"};
    if (label.size() > kLabelMax) return Failure{"Volume label longer than 11 characters"};
    mount->label = std::string(label);
    return {};
}

// The drives stay mounted. Deferred closes end last, so a descriptor the earlier steps hand over
// is still closed before the return.
void CommandReturned() {
    ForgetAllSearches();
    EndListingAhead();
    EndDeferredCloses();
}

// Searches and views go while their mounts are still in the table.
void UnmountAll() {
    ForgetAllSearches();
    ForgetAllViews();
    ClearMounts();
}

bool IsMounted(char letter) {
    return MountOf(DriveIndexOfLetter(letter)) != nullptr;
}

// Index 2 gives 'C'; a negative index means no current drive.
char CurrentDrive() {
    const int current = CurrentDriveIndex();
    return current < 0 ? '\0' : static_cast<char>('A' + current);
}

// An unmounted letter leaves the current drive unchanged.
bool SelectDrive(char letter) {
    const int index = DriveIndexOfLetter(letter);
    if (!MountOf(index)) return false;
    SetCurrentDriveIndex(index);
    return true;
}

std::string CurrentDirectory(char letter) {
    const int index = DriveIndexOfLetter(letter);
    const std::shared_ptr<MountPoint> mount = MountOf(index);
    if (!mount) return {};
    return DosPathOf(CurrentLocation(index));
}

// Every error but an invalid drive reads as an invalid directory.
Expected<void> ChangeDirectory(std::string_view dos_path) {
    const Status changed = ChangeCurrentDirectory(dos_path);
    if (changed.ok()) return {};
    return Failure{changed.error == DOSERR_INVALID_DRIVE ? "Invalid drive" : "Invalid directory"};
}

bool IsDirectoryPath(std::string_view dos_path) {
    if (HasWildcards(dos_path)) return false;
    const Result<Node> node = ResolveEntry(dos_path);
    return node.ok() && node->IsDirectory();
}

// With host_dir "/srv/c", the relative path "src/a" gives "/srv/c/src/a"; an empty one gives
// "/srv/c".
std::string HostPath(std::string_view dos_path) {
    const Result<Node> node = ResolveEntry(dos_path);
    if (!node.ok()) return {};
    const std::string relative = node->Relative();
    const std::string& base = node->parent.mount->host_dir;
    return relative.empty() ? base : base + "/" + relative;
}

// A root has no entry name to give, so it yields an empty string too.
std::string HostNameOf(std::string_view dos_path) {
    const Result<Node> node = ResolveEntry(dos_path);
    if (!node.ok() || node->is_root) return {};
    return Utf8ToCp1252(node->entry.host_name).value_or(std::string{});
}

}  // namespace ombrel::dos
