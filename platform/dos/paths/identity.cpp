// Directory identities for tree walks: which host directory a DOS path reaches, and
// whether it lies inside one of some given directories, so that a walk can tell a
// directory it meets again through a link.
#include <sys/stat.h>

#include <algorithm>

#include "platform/api/dos.h"
#include "platform/dos/core.h"
#include "platform/dos/files/entry_point.h"
#include "platform/dos/paths/mounts.h"
#include "platform/dos/paths/paths.h"

namespace ombrel::dos {
namespace {

// More levels than a host path of PATH_MAX bytes can have.
constexpr int kMostLevels = 4096;

DirIdentity IdentityOf(const FileId& id) {
    return DirIdentity{id.device, id.inode};
}

std::optional<FileId> DirectoryIdOfFd(int fd) {
    struct statx st {};
    if (!StatFd(fd, &st) || !S_ISDIR(st.stx_mode)) return std::nullopt;
    return IdOf(st);
}

}  // namespace
}  // namespace ombrel::dos

using namespace ombrel::dos;

/* DirectoryIdentity (our extension) */
int16_t DirectoryIdentity(LPCSTR path, DirIdentity* identity) {
    const PathEntry entry;
    if (path != nullptr && identity != nullptr) {
        // The identity the directory had when the walk to it entered it, by descriptor.
        if (const Result<Location> location = ResolveDirectory(path); location.ok()) {
            *identity = IdentityOf(location->Id());
            return 0;
        }
    }
    SetLastDosError(DOSERR_PATH_NOT_FOUND);
    return DOSERR_PATH_NOT_FOUND;
}

/* DirectoryWithin (our extension) */
BOOL DirectoryWithin(LPCSTR path, const DirIdentity* within, int32_t count) {
    const PathEntry entry;
    if (path == nullptr || within == nullptr || count <= 0) return 0;
    const Result<Location> location = ResolveDirectory(path);
    if (!location.ok()) return 0;
    const FileId root = location->mount->root_id;
    const DirIdentity* const end = within + count;
    const auto listed = [&](const FileId& id) {
        return std::any_of(within, end, [&](const DirIdentity& d) {
            return d.device == id.device && d.inode == id.inode;
        });
    };
    // Up through the real parents, from the held directory: ".." of the directory a
    // link led to is its own parent. Only identities are read on the way.
    FileId here = location->Id();
    UniqueFd above_fd(::openat(location->Fd(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (int level = 0; level < kMostLevels; ++level) {
        if (listed(here)) return 1;
        if (here == root || !above_fd.valid()) return 0;
        const std::optional<FileId> above = DirectoryIdOfFd(above_fd.get());
        if (!above || *above == here) return 0;
        here = *above;
        above_fd.reset(::openat(above_fd.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    return 0;
}
