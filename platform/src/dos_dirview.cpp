// Directory views: one getdents pass, 8.3 names assigned oldest entry first (ages are
// read only where names collide), hash indexes, and a small LRU cache keyed by
// directory identity.
#include "platform/src/dos_dirview.h"

#include <dirent.h>

#include <algorithm>
#include <ctime>

#include "platform/src/dos_charset.h"
#include "platform/src/dos_names.h"

namespace ombrel::dos {
namespace {

constexpr size_t kCachedViews = 32;
constexpr size_t kDentsBuffer = 256 * 1024;
// Timestamps move in coarse clock ticks; a scan that began within this much of the
// directory's last change may have missed a change made in that same tick.
constexpr int64_t kTickNanoseconds = 50'000'000;

struct CacheSlot {
    uint64_t serial = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t last_use = 0;
    ViewPtr view;
};

std::vector<CacheSlot> g_cache;
uint64_t g_use_clock = 0;

Stamp StampOf(const struct statx_timestamp& t) {
    return Stamp{t.tv_sec, t.tv_nsec};
}

int64_t Nanoseconds(const Stamp& s) {
    return s.seconds * 1'000'000'000 + s.nanoseconds;
}

// What an entry of the listing shows as, or nullopt when it stays out of the DOS view:
// special files, and symlinks that dangle or point out of the mount.
std::optional<std::pair<EntryKind, bool>> Classify(const DirView& view, const std::string& name,
                                                   uint8_t type) {
    if (type == DT_UNKNOWN) {
        struct statx st {};
        if (!StatAt(view.dir.get(), name, &st)) return std::nullopt;
        type = S_ISREG(st.stx_mode)   ? DT_REG
               : S_ISDIR(st.stx_mode) ? DT_DIR
               : S_ISLNK(st.stx_mode) ? DT_LNK
                                      : DT_FIFO;
    }
    if (type == DT_REG) return std::pair{EntryKind::kFile, false};
    if (type == DT_DIR) return std::pair{EntryKind::kDirectory, false};
    if (type != DT_LNK) return std::nullopt;
    UniqueFd target(OpenLinked(view.location, name, O_PATH));
    struct statx st {};
    if (!target.valid() || !StatFd(target.get(), &st)) return std::nullopt;
    if (S_ISREG(st.stx_mode)) return std::pair{EntryKind::kFile, true};
    if (S_ISDIR(st.stx_mode)) return std::pair{EntryKind::kDirectory, true};
    return std::nullopt;
}

// One buffer for every listing, never cleared: getdents64 writes what it returns.
char* DentsBuffer() {
    static const std::unique_ptr<char[]> buffer =
        std::make_unique_for_overwrite<char[]>(kDentsBuffer);
    return buffer.get();
}

bool ReadEntries(DirView& view) {
    char* const buffer = DentsBuffer();
    if (::lseek(view.dir.get(), 0, SEEK_SET) != 0) return false;
    for (;;) {
        const ssize_t got = getdents64(view.dir.get(), buffer, kDentsBuffer);
        if (got < 0) return false;
        if (got == 0) return true;
        for (ssize_t at = 0; at < got;) {
            const auto* dent = reinterpret_cast<const dirent64*>(buffer + at);
            at += dent->d_reclen;
            const std::string name = dent->d_name;
            if (name == "." || name == "..") continue;
            const auto shown = Classify(view, name, dent->d_type);
            if (!shown) continue;
            Entry entry;
            entry.host_name = name;
            entry.inode = dent->d_ino;
            entry.kind = shown->first;
            entry.via_link = shown->second;
            view.entries.push_back(std::move(entry));
        }
    }
}

Result<ViewPtr> Scan(const Location& location, UniqueFd dir, const struct statx& st) {
    auto view = std::make_shared<DirView>();
    view->location = location;
    view->dir = std::move(dir);
    view->device = (uint64_t{st.stx_dev_major} << 32) | st.stx_dev_minor;
    view->inode = st.stx_ino;
    view->modified = StampOf(st.stx_mtime);
    view->changed = StampOf(st.stx_ctime);
    view->scanned_at = WallClock();
    if (!view->dir.valid() || !ReadEntries(*view)) return DosError{DOSERR_PATH_NOT_FOUND};
    view->AssignShortNames();
    return view;
}

void Remember(uint64_t serial, const ViewPtr& view) {
    for (CacheSlot& slot : g_cache) {
        if (slot.serial == serial && slot.device == view->device && slot.inode == view->inode) {
            slot.view = view;
            slot.last_use = ++g_use_clock;
            return;
        }
    }
    CacheSlot fresh{serial, view->device, view->inode, ++g_use_clock, view};
    if (g_cache.size() >= kCachedViews) {
        // The slots' order means nothing: the oldest is replaced where it stands.
        auto oldest = std::min_element(
            g_cache.begin(), g_cache.end(),
            [](const CacheSlot& a, const CacheSlot& b) { return a.last_use < b.last_use; });
        *oldest = std::move(fresh);
        return;
    }
    g_cache.push_back(std::move(fresh));
}

// Both ages known. Hard links share their age; the host names' bytes settle those.
bool OlderEntry(const Entry& a, const Entry& b) {
    if (*a.age != *b.age) return *a.age < *b.age;
    return a.host_name < b.host_name;
}

bool MayHaveMissedChange(const DirView& view) {
    return !SettledBefore(view.modified, view.scanned_at) ||
           !SettledBefore(view.changed, view.scanned_at);
}

}  // namespace

Stamp WallClock() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return Stamp{now.tv_sec, static_cast<uint32_t>(now.tv_nsec)};
}

bool SettledBefore(const Stamp& stamp, const Stamp& now) {
    return Nanoseconds(now) > Nanoseconds(stamp) + kTickNanoseconds;
}

const Age& DirView::AgeOf(uint32_t index) {
    Entry& entry = entries[index];
    if (entry.age) return *entry.age;
    struct statx st {};
    Age age{Stamp{INT64_MAX, 0}, UINT64_MAX};  // gone meanwhile: the youngest of all
    if (::statx(dir.get(), entry.host_name.c_str(), AT_SYMLINK_NOFOLLOW,
                STATX_BTIME | STATX_CTIME | STATX_INO, &st) == 0) {
        age.born = StampOf((st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_ctime);
        age.inode = st.stx_ino;
    }
    entry.age = age;
    return *entry.age;
}

bool DirView::Older(uint32_t a, uint32_t b) {
    AgeOf(a);
    AgeOf(b);
    return OlderEntry(entries[a], entries[b]);
}

// Entries whose age is not known yet come first, in listing order: none of them has
// met another so far, and an entry nobody else competes with takes the same name
// wherever it stands in the order. The others follow, the oldest first. Entries that
// hold their own host name take no part.
std::vector<uint32_t> DirView::ClaimOrder(const std::vector<bool>& holds_own) const {
    std::vector<uint32_t> unaged;
    std::vector<uint32_t> aged;
    for (uint32_t i = 0; i < entries.size(); ++i) {
        if (!holds_own[i]) (entries[i].age ? aged : unaged).push_back(i);
    }
    std::sort(aged.begin(), aged.end(),
              [this](uint32_t a, uint32_t b) { return OlderEntry(entries[a], entries[b]); });
    unaged.insert(unaged.end(), aged.begin(), aged.end());
    return unaged;
}

// One pass of the generated names. Returns false when some collision involved an entry
// of unknown age: its age is read now, and the pass must run again.
bool DirView::ClaimGenerated(const std::unordered_map<std::string, uint32_t>& own_names,
                             const std::vector<bool>& holds_own) {
    std::unordered_map<std::string, uint32_t> taken;
    bool settled = true;
    for (const uint32_t i : ClaimOrder(holds_own)) {
        for (uint32_t salt = 0;; ++salt) {
            std::string candidate = GeneratedShortName(entries[i].host_name, salt);
            if (const auto own = own_names.find(candidate); own != own_names.end()) {
                // Were that host name gone, this entry would take the name.
                entries[own->second].contested = true;
                continue;
            }
            const auto [it, inserted] = taken.emplace(std::move(candidate), i);
            if (inserted) {
                entries[i].short_name = it->first;
                break;
            }
            const uint32_t holder = it->second;
            entries[holder].contested = true;
            if (!entries[i].age || !entries[holder].age) {
                AgeOf(i);
                AgeOf(holder);
                settled = false;
            }
        }
    }
    return settled;
}

void DirView::AssignShortNames() {
    // Host names that are 8.3 names first: only case variants of one name contest it.
    std::unordered_map<std::string, uint32_t> own_names;
    own_names.reserve(entries.size());
    for (uint32_t i = 0; i < entries.size(); ++i) {
        Entry& entry = entries[i];
        entry.contested = false;
        entry.own_name = false;
        const auto cp = Utf8ToCp1252(entry.host_name);
        const std::optional<std::string> plain = cp ? PlainShortName(*cp) : std::nullopt;
        if (!plain) continue;
        const auto [it, inserted] = own_names.emplace(*plain, i);
        if (inserted) continue;
        entry.contested = true;
        entries[it->second].contested = true;
        if (Older(i, it->second)) it->second = i;
    }
    std::vector<bool> holds_own(entries.size(), false);
    for (const auto& [name, index] : own_names) {
        entries[index].short_name = name;
        entries[index].own_name = true;
        holds_own[index] = true;
    }
    // Each pass learns the ages of the entries it saw collide; the last pass, in which
    // every collision was between entries of known age, is the oldest-first assignment.
    while (!ClaimGenerated(own_names, holds_own)) {
    }
}

void DirView::EnsureIndexes() const {
    // Views are made only by make_shared, never as const objects.
    if (!indexed_) const_cast<DirView*>(this)->BuildIndexes();
}

void DirView::BuildIndexes() {
    indexed_ = true;
    by_short_.clear();
    by_long_.clear();
    by_host_.clear();
    by_short_.reserve(entries.size());
    by_long_.reserve(entries.size());
    by_host_.reserve(entries.size());
    for (uint32_t i = 0; i < entries.size(); ++i) {
        Entry& entry = entries[i];
        if (entry.removed) continue;
        by_short_.emplace(entry.short_name, i);
        by_host_.emplace(entry.host_name, i);
        const auto cp = Utf8ToCp1252(entry.host_name);
        if (!cp) continue;
        const auto [it, inserted] = by_long_.emplace(UpperCp1252(*cp), i);
        if (!inserted) {
            // Case variants: the oldest answers to the long name, as with short names.
            entry.shares_long = true;
            entries[it->second].shares_long = true;
            if (Older(i, it->second)) it->second = i;
        }
    }
}

std::optional<uint32_t> DirView::Find(std::string_view dos_name) const {
    EnsureIndexes();
    const std::string key = UpperCp1252(dos_name);
    if (const auto it = by_short_.find(key); it != by_short_.end()) return it->second;
    if (const auto it = by_long_.find(key); it != by_long_.end()) return it->second;
    return std::nullopt;
}

std::optional<uint32_t> DirView::FindShort(std::string_view upper_name) const {
    EnsureIndexes();
    if (const auto it = by_short_.find(std::string(upper_name)); it != by_short_.end()) {
        return it->second;
    }
    return std::nullopt;
}

std::optional<uint32_t> DirView::FindHost(std::string_view host_name) const {
    EnsureIndexes();
    if (const auto it = by_host_.find(std::string(host_name)); it != by_host_.end()) {
        return it->second;
    }
    return std::nullopt;
}

void DirView::NoteRemoved(std::string_view host_name) {
    EnsureIndexes();
    const auto found = FindHost(host_name);
    if (!found) return;
    Entry& entry = entries[*found];
    // Whoever wanted this entry's name would get it from a fresh scan.
    if (entry.contested || entry.shares_long) stale = true;
    entry.removed = true;
    by_short_.erase(entry.short_name);
    by_host_.erase(entry.host_name);
    if (const auto cp = Utf8ToCp1252(entry.host_name)) {
        const auto it = by_long_.find(UpperCp1252(*cp));
        if (it != by_long_.end() && it->second == *found) by_long_.erase(it);
    }
}

void DirView::NoteAdded(const std::string& host_name, EntryKind kind, bool via_link,
                        uint64_t inode) {
    if (stale) return;
    EnsureIndexes();
    if (via_link || by_host_.count(host_name) != 0) {
        stale = true;  // a link moved elsewhere may point elsewhere; a name we did not know
        return;
    }
    const auto index = static_cast<uint32_t>(entries.size());
    Entry added;
    added.host_name = host_name;
    added.kind = kind;
    added.inode = inode;
    entries.push_back(std::move(added));
    const auto cp = Utf8ToCp1252(host_name);
    const std::optional<std::string> plain = cp ? PlainShortName(*cp) : std::nullopt;
    std::string name;
    if (plain) {
        const auto it = by_short_.find(*plain);
        if (it == by_short_.end()) {
            name = *plain;
            entries[index].own_name = true;
        } else {
            Entry& holder = entries[it->second];
            holder.contested = true;
            entries[index].contested = true;
            // A generated name gives way to the host name; of case variants the older
            // keeps it (a file renamed in keeps its age). Either way a fresh scan names
            // them, here and in every other process.
            if (!holder.own_name || Older(index, it->second)) stale = true;
        }
    }
    for (uint32_t salt = 0; name.empty() && !stale; ++salt) {
        std::string candidate = GeneratedShortName(host_name, salt);
        const auto it = by_short_.find(candidate);
        if (it == by_short_.end()) {
            name = std::move(candidate);
            break;
        }
        Entry& holder = entries[it->second];
        holder.contested = true;
        // A younger holder of a generated name would lose it in a fresh scan.
        if (!holder.own_name && Older(index, it->second)) stale = true;
    }
    if (stale) return;
    entries[index].short_name = std::move(name);
    by_short_.emplace(entries[index].short_name, index);
    by_host_.emplace(host_name, index);
    if (cp) {
        const auto [it, inserted] = by_long_.emplace(UpperCp1252(*cp), index);
        if (!inserted) {
            entries[index].shares_long = true;
            entries[it->second].shares_long = true;
            if (Older(index, it->second)) it->second = index;
        }
    }
}

Result<ViewPtr> ViewOf(const Location& location, const struct statx* status) {
    struct statx st {};
    if (status != nullptr) {
        st = *status;
    } else if (!StatFd(location.Fd(), &st)) {
        return DosError{DOSERR_PATH_NOT_FOUND};
    }
    if (!S_ISDIR(st.stx_mode)) return DosError{DOSERR_PATH_NOT_FOUND};
    const FileId id = IdOf(st);
    const uint64_t serial = location.mount->serial;
    for (CacheSlot& slot : g_cache) {
        if (slot.serial != serial || slot.device != id.device || slot.inode != id.inode) continue;
        const DirView& view = *slot.view;
        if (!view.stale && view.modified == StampOf(st.stx_mtime) &&
            view.changed == StampOf(st.stx_ctime)) {
            slot.last_use = ++g_use_clock;
            return slot.view;
        }
        break;
    }
    // The held descriptor itself is read: a duplicate shares its position, which the
    // listing starts by setting back to the first entry.
    UniqueFd dir(::fcntl(location.Fd(), F_DUPFD_CLOEXEC, 0));
    Result<ViewPtr> scanned = Scan(location, std::move(dir), st);
    if (scanned.ok()) Remember(serial, scanned.value());
    return scanned;
}

std::optional<uint32_t> Lookup(ViewPtr& view, std::string_view dos_name, bool rescan_on_miss) {
    if (const auto found = view->Find(dos_name)) return found;
    if (!rescan_on_miss || !MayHaveMissedChange(*view)) return std::nullopt;
    view->stale = true;
    Result<ViewPtr> fresh = ViewOf(view->location);
    if (!fresh.ok()) return std::nullopt;
    view = fresh.value();
    return view->Find(dos_name);
}

void AfterOwnChange(const ViewPtr& view) {
    struct statx st {};
    if (view->stale || !StatFd(view->dir.get(), &st)) {
        view->stale = true;
        return;
    }
    view->modified = StampOf(st.stx_mtime);
    view->changed = StampOf(st.stx_ctime);
}

void ForgetAllViews() {
    g_cache.clear();
}

}  // namespace ombrel::dos
