// The mount table and the held directories.
#include "platform/dos/paths/mounts.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <utility>

#include "platform/dos/paths/deferred_close.h"
#include "platform/dos/paths/held_watch.h"

namespace ombrel::dos {
namespace {

struct Drive {
    std::shared_ptr<MountPoint> mount;
    Location current;
};

std::array<Drive, kDriveCount> g_drives;
int g_current = -1;
uint64_t g_next_serial = 1;

// Real directories held at the moment, by mount, the directory they were entered
// from and their host name there. A path walked again (a tree walk starts each search
// from the root) takes the descriptor already held for a directory its name still
// reaches, so nested searches share one descriptor per directory instead of holding
// one per level each, and the walk opens nothing it holds already.
struct HeldKey {
    uint64_t serial = 0;
    FileId parent;
    std::string name;
    auto operator<=>(const HeldKey&) const = default;
};
struct HeldValue {
    std::weak_ptr<const UniqueFd> fd;
    FileId id;
};
std::map<HeldKey, HeldValue> g_held;

// The descriptor of a held directory. Once the directory is removed its last close
// frees the inode and its blocks, and goes to the closing thread when one serves (a
// delete's files started it); whichever thread lets go of the last reference, the
// command does not wait for it.
class HeldDirFd : public UniqueFd {
public:
    explicit HeldDirFd(UniqueFd fd) : UniqueFd(std::move(fd)) {}
    ~HeldDirFd() {
        if (removed_.load(std::memory_order_acquire) && valid())
            CloseLaterIfServed(std::move(static_cast<UniqueFd&>(*this)));
    }
    HeldDirFd(const HeldDirFd&) = delete;
    HeldDirFd& operator=(const HeldDirFd&) = delete;

    void NoteRemoved() const { removed_.store(true, std::memory_order_release); }

private:
    mutable std::atomic<bool> removed_{false};
};

std::shared_ptr<const UniqueFd> NewHeldFd(UniqueFd fd) {
    return std::make_shared<const HeldDirFd>(std::move(fd));
}
size_t g_sweep_at = 256;

void NoteHeld(HeldKey key, const std::shared_ptr<const UniqueFd>& fd, FileId id) {
    g_held[std::move(key)] = HeldValue{fd, id};
    if (g_held.size() < g_sweep_at) return;
    std::erase_if(g_held, [](const auto& held) { return held.second.fd.expired(); });
    g_sweep_at = std::max<size_t>(256, 2 * g_held.size());
}

}  // namespace

FileId IdOf(const struct statx& st) {
    return FileId{(uint64_t{st.stx_dev_major} << 32) | st.stx_dev_minor, uint64_t{st.stx_ino}};
}

std::optional<FileId> IdOfFd(int fd) {
    struct statx st {};
    if (!StatFd(fd, &st)) return std::nullopt;
    return IdOf(st);
}

HeldStep::HeldStep(HeldDir entered, std::shared_ptr<const HeldStep> above, int parent_fd)
    : dir(std::move(entered)),
      up(std::move(above)),
      depth(up ? up->depth + 1 : 1),
      through_link(dir.via_link || (up && up->through_link)),
      parent_fd(parent_fd),
      parent_watch(NoteStep(this, depth, parent_fd, dir.name)),
      watched_path(parent_watch >= 0 && (!up || up->watched_path)) {}

HeldStep::~HeldStep() {
    ForgetStep(this, parent_watch, parent_fd, dir.name);
    std::shared_ptr<const HeldStep> next = std::move(up);
    // A step only this one held goes here, after its own `up` was taken from it. Steps
    // are made mutable (Location::Child), so taking it is allowed.
    while (next && next.use_count() == 1) {
        std::shared_ptr<const HeldStep> above = std::move(const_cast<HeldStep&>(*next).up);
        next = std::move(above);
    }
}

std::vector<const HeldDir*> Location::Steps() const {
    std::vector<const HeldDir*> steps(Depth());
    size_t at = steps.size();
    for (const HeldStep* step = last.get(); step != nullptr; step = step->up.get())
        steps[--at] = &step->dir;
    return steps;
}

std::string Location::Relative() const {
    std::string relative;
    for (const HeldDir* step : Steps()) {
        if (!relative.empty()) relative += '/';
        relative += step->name;
    }
    return relative;
}

Location Location::Child(HeldDir entered) const {
    return Location{mount, std::make_shared<HeldStep>(std::move(entered), last, Fd())};
}

namespace {

// Whether the path to `dir` is known to reach it by its names without a link, now: it
// was, and no change since may have broken a step of it.
bool KnownReached(const Location& dir) {
    if (dir.IsRoot()) return true;
    if (dir.ThroughLink() || !dir.last->watched_path) return false;
    const HeldStep* last = dir.last.get();
    bool hit = false;
    const bool told =
        ForEachBrokenSince(last->checked_epoch, [&](const HeldStep* step, size_t depth) {
            if (depth > last->depth) return false;
            const HeldStep* mine = last;
            while (mine->depth > depth) mine = mine->up.get();
            hit = mine == step;
            return hit;
        });
    return told && !hit;
}

// A step just entered by its name from `dir`: known reached as `dir` is, from `epoch`
// (taken before the name was looked up) on.
Location Entered(const Location& dir, HeldDir step, uint64_t epoch) {
    const bool known = !step.via_link && KnownReached(dir);
    Location entered = dir.Child(std::move(step));
    if (known) entered.last->checked_epoch = epoch;
    return entered;
}

}  // namespace

Result<Location> Enter(const Location& dir, const std::string& name, bool via_link,
                       struct statx* status) {
    // Entered by its name, the step is reached whatever changed before; what the host has
    // not told yet counts against it once it does.
    const uint64_t epoch = NamesEpochSoFar();
    struct statx st {};
    HeldKey key{dir.mount->serial, dir.Id(), name};
    if (!via_link) {
        std::optional<ListedAhead> ahead = TakeListedAhead(dir.AheadKey(), name);
        // The name still reaches, without following a link, the directory held for it
        // or the one the listing read-ahead opened by it: that descriptor is this very
        // directory (holding it keeps its inode from being reused), and the status just
        // read is that directory's. The listing goes to the scan that follows, which
        // takes it only while the directory's timestamps are still those it was made at.
        std::shared_ptr<const UniqueFd> held;
        FileId id;
        if (const auto it = g_held.find(key); it != g_held.end()) {
            held = it->second.fd.lock();
            id = it->second.id;
        }
        if (!held && ahead) id = IdOf(ahead->status);
        if ((held || ahead) && StatAt(dir.Fd(), name, &st) && S_ISDIR(st.stx_mode) &&
            IdOf(st) == id) {
            if (!held) {
                held = NewHeldFd(std::move(ahead->fd));
                NoteHeld(std::move(key), held, id);
            }
            if (ahead) KeepListingFor(held.get(), std::move(*ahead));
            if (status != nullptr) *status = st;
            return Entered(dir, HeldDir{name, std::move(held), id, false}, epoch);
        }
    }
    // Held open for reading, so that its listing needs no second open.
    const int fd = via_link ? OpenLinked(dir, name, O_RDONLY | O_DIRECTORY)
                            : ::openat(dir.Fd(), name.c_str(),
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return DosError{DOSERR_PATH_NOT_FOUND};
    std::shared_ptr<const UniqueFd> held = NewHeldFd(UniqueFd(fd));
    if (!StatFd(fd, &st) || !S_ISDIR(st.stx_mode)) return DosError{DOSERR_PATH_NOT_FOUND};
    if (!via_link) NoteHeld(std::move(key), held, IdOf(st));
    if (status != nullptr) *status = st;
    return Entered(dir, HeldDir{name, std::move(held), IdOf(st), via_link}, epoch);
}

void NoteDirectoryRemoved(const Location& dir, const std::string& name, const FileId& id) {
    const auto it = g_held.find(HeldKey{dir.mount->serial, dir.Id(), name});
    if (it == g_held.end() || it->second.id != id) return;
    // Every descriptor g_held keeps was made by NewHeldFd.
    if (const std::shared_ptr<const UniqueFd> held = it->second.fd.lock())
        static_cast<const HeldDirFd&>(*held).NoteRemoved();
    g_held.erase(it);
}

bool ReachedByNamesWithoutLinks(const Location& location) {
    // Nothing the watches saw can have broken it since it was last known reached.
    const uint64_t now = NamesEpoch();
    if (KnownReached(location)) return true;
    // Else the kernel walks the names, refusing any symlink, a piece of up to PATH_MAX
    // bytes at a time from the held directory where the piece before it ended: one open
    // per piece instead of one status read per step, whatever the depth.
    int from = location.mount->root.get();
    std::string piece;
    const auto reached = [&](const HeldDir& step) {
        const UniqueFd by_name(OpenBeneathWithoutLinks(from, piece, O_PATH | O_DIRECTORY));
        if (!by_name.valid() || IdOfFd(by_name.get()) != step.id) return false;
        from = step.fd->get();
        piece.clear();
        return true;
    };
    const std::vector<const HeldDir*> steps = location.Steps();
    for (size_t i = 0; i < steps.size(); ++i) {
        if (!piece.empty()) piece += '/';
        piece += steps[i]->name;
        const bool full =
            i + 1 == steps.size() || piece.size() + 1 + steps[i + 1]->name.size() >= PATH_MAX;
        if (full && !reached(*steps[i])) return false;
    }
    location.last->checked_epoch = now;
    return true;
}

int OpenLinked(const Location& dir, const std::string& name, int flags) {
    // The kernel's own resolution keeps the link inside the mount; the checks keep the
    // directory it starts from the held one.
    const auto reached = [&dir] {
        const UniqueFd by_name(
            OpenBeneath(dir.mount->root.get(), dir.Relative(), O_PATH | O_DIRECTORY));
        return by_name.valid() && IdOfFd(by_name.get()) == dir.Id();
    };
    if (!reached()) return -ENOENT;
    const int fd = OpenBeneath(dir.mount->root.get(), JoinRelative(dir.Relative(), name), flags);
    if (fd >= 0 && !reached()) {
        ::close(fd);
        return -ENOENT;
    }
    return fd;
}

std::shared_ptr<MountPoint> MountOf(int index) {
    if (index < 0 || index >= kDriveCount) return nullptr;
    return g_drives[index].mount;
}

int CurrentDriveIndex() {
    return g_current;
}
void SetCurrentDriveIndex(int index) {
    g_current = index;
}

Location CurrentLocation(int index) {
    return g_drives[index].current;
}
void SetCurrentLocation(int index, Location location) {
    g_drives[index].current = std::move(location);
}

namespace detail {
Location* CurrentSlot(int index) {
    return g_drives[index].mount ? &g_drives[index].current : nullptr;
}
}  // namespace detail

int DriveIndexOfLetter(char letter) {
    if (letter >= 'a' && letter <= 'z') return letter - 'a';
    if (letter >= 'A' && letter <= 'Z') return letter - 'A';
    return -1;
}

void InstallMount(std::shared_ptr<MountPoint> mount) {
    const int index = mount->index;
    mount->serial = g_next_serial++;
    g_drives[index] = Drive{mount, Location{mount, {}}};
    if (g_current < 0) g_current = index;
}

void ClearMounts() {
    g_held.clear();
    for (Drive& drive : g_drives) drive = Drive{};
    g_current = -1;
}

}  // namespace ombrel::dos
