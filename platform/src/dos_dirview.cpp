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
// Generated names a lookup recalls per entry: salts beyond these need a run of
// colliding hashes no real directory has.
constexpr uint32_t kRecalledSalts = 4;
constexpr uint32_t kAmbiguous = UINT32_MAX;  // in by_generated_: more than one entry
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

Stamp Now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return Stamp{now.tv_sec, static_cast<uint32_t>(now.tv_nsec)};
}

int64_t Nanoseconds(const Stamp& s) {
    return s.seconds * 1'000'000'000 + s.nanoseconds;
}

// What an entry of the listing shows as, or nullopt when it stays out of the DOS view:
// special files, and symlinks that dangle or point out of the mount.
std::optional<std::pair<EntryKind, bool>> Classify(const DirView& view, const std::string& relative,
                                                   const std::string& name, uint8_t type) {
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
    UniqueFd target(OpenBeneath(view.mount->root.get(), JoinRelative(relative, name), O_PATH));
    struct statx st {};
    if (!target.valid() || !StatFd(target.get(), &st)) return std::nullopt;
    if (S_ISREG(st.stx_mode)) return std::pair{EntryKind::kFile, true};
    if (S_ISDIR(st.stx_mode)) return std::pair{EntryKind::kDirectory, true};
    return std::nullopt;
}

bool ReadEntries(DirView& view, const std::string& relative) {
    std::vector<char> buffer(kDentsBuffer);
    for (;;) {
        const ssize_t got = getdents64(view.dir.get(), buffer.data(), buffer.size());
        if (got < 0) return false;
        if (got == 0) return true;
        for (ssize_t at = 0; at < got;) {
            const auto* dent = reinterpret_cast<const dirent64*>(buffer.data() + at);
            at += dent->d_reclen;
            const std::string name = dent->d_name;
            if (name == "." || name == "..") continue;
            const auto shown = Classify(view, relative, name, dent->d_type);
            if (!shown) continue;
            Entry entry;
            entry.host_name = name;
            entry.kind = shown->first;
            entry.via_link = shown->second;
            view.entries.push_back(std::move(entry));
        }
    }
}

Result<ViewPtr> Scan(const std::shared_ptr<MountPoint>& mount, const std::string& relative,
                     UniqueFd dir, const struct statx& st) {
    auto view = std::make_shared<DirView>();
    view->mount = mount;
    view->dir = std::move(dir);
    view->device = (uint64_t{st.stx_dev_major} << 32) | st.stx_dev_minor;
    view->inode = st.stx_ino;
    view->modified = StampOf(st.stx_mtime);
    view->changed = StampOf(st.stx_ctime);
    view->scanned_at = Now();
    if (!ReadEntries(*view, relative)) return DosError{DOSERR_PATH_NOT_FOUND};
    view->AssignShortNames();
    view->BuildIndexes();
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
    if (g_cache.size() >= kCachedViews) {
        auto oldest = std::min_element(
            g_cache.begin(), g_cache.end(),
            [](const CacheSlot& a, const CacheSlot& b) { return a.last_use < b.last_use; });
        g_cache.erase(oldest);
    }
    g_cache.push_back(CacheSlot{serial, view->device, view->inode, ++g_use_clock, view});
}

// Both ages known. Hard links share their age; the host names' bytes settle those.
bool OlderEntry(const Entry& a, const Entry& b) {
    if (*a.age != *b.age) return *a.age < *b.age;
    return a.host_name < b.host_name;
}

bool MayHaveMissedChange(const DirView& view) {
    return Nanoseconds(view.scanned_at) <= Nanoseconds(view.modified) + kTickNanoseconds ||
           Nanoseconds(view.scanned_at) <= Nanoseconds(view.changed) + kTickNanoseconds;
}

}  // namespace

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
// wherever it stands in the order. The others follow, the oldest first.
std::vector<uint32_t> DirView::ClaimOrder() const {
    std::vector<uint32_t> unaged;
    std::vector<uint32_t> aged;
    for (uint32_t i = 0; i < entries.size(); ++i) (entries[i].age ? aged : unaged).push_back(i);
    std::sort(aged.begin(), aged.end(),
              [this](uint32_t a, uint32_t b) { return OlderEntry(entries[a], entries[b]); });
    unaged.insert(unaged.end(), aged.begin(), aged.end());
    return unaged;
}

// One pass of the assignment. Returns false when some collision involved an entry of
// unknown age: its age is read now, and the pass must run again.
bool DirView::ClaimNames(const std::vector<std::optional<std::string>>& plain) {
    std::unordered_map<std::string, uint32_t> taken;
    taken.reserve(entries.size());
    for (Entry& entry : entries) entry.contested = false;
    bool settled = true;
    for (const uint32_t i : ClaimOrder()) {
        const bool has_plain = plain[i].has_value();
        for (uint32_t attempt = 0;; ++attempt) {
            std::string candidate =
                has_plain && attempt == 0
                    ? *plain[i]
                    : GeneratedShortName(entries[i].host_name, attempt - (has_plain ? 1 : 0));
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
    std::vector<std::optional<std::string>> plain(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        if (const auto cp = Utf8ToCp1252(entries[i].host_name)) plain[i] = PlainShortName(*cp);
    }
    // Each pass learns the ages of the entries it saw collide; the last pass, in which
    // every collision was between entries of known age, is the oldest-first assignment.
    while (!ClaimNames(plain)) {
    }
}

void DirView::BuildIndexes() {
    by_short_.clear();
    by_long_.clear();
    by_host_.clear();
    recall_built_ = false;
    by_generated_.clear();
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
    const std::string key = UpperCp1252(dos_name);
    if (const auto it = by_short_.find(key); it != by_short_.end()) return it->second;
    if (const auto it = by_long_.find(key); it != by_long_.end()) return it->second;
    if (HasGeneratedForm(key)) return Recall(key);
    return std::nullopt;
}

void DirView::RememberGeneratedNames(uint32_t index) const {
    for (uint32_t salt = 0; salt < kRecalledSalts; ++salt) {
        const auto [it, inserted] =
            by_generated_.emplace(GeneratedShortName(entries[index].host_name, salt), index);
        if (!inserted && it->second != index) it->second = kAmbiguous;
    }
}

// Only a miss on a name of the generated shape gets here; the index costs nothing
// until then. A name two entries can generate names neither of them.
std::optional<uint32_t> DirView::Recall(const std::string& dos_name) const {
    if (!recall_built_) {
        by_generated_.reserve(entries.size() * kRecalledSalts);
        for (uint32_t i = 0; i < entries.size(); ++i) {
            if (!entries[i].removed) RememberGeneratedNames(i);
        }
        recall_built_ = true;
    }
    const auto it = by_generated_.find(dos_name);
    if (it == by_generated_.end() || it->second == kAmbiguous || entries[it->second].removed) {
        return std::nullopt;
    }
    return it->second;
}

std::optional<uint32_t> DirView::FindHost(std::string_view host_name) const {
    if (const auto it = by_host_.find(std::string(host_name)); it != by_host_.end()) {
        return it->second;
    }
    return std::nullopt;
}

void DirView::NoteRemoved(std::string_view host_name) {
    const auto found = FindHost(host_name);
    if (!found) return;
    Entry& entry = entries[*found];
    // Whoever wanted this entry's name would get it from a fresh scan.
    if (entry.contested || entry.shares_long) drifted = true;
    entry.removed = true;
    by_short_.erase(entry.short_name);
    by_host_.erase(entry.host_name);
    if (const auto cp = Utf8ToCp1252(entry.host_name)) {
        const auto it = by_long_.find(UpperCp1252(*cp));
        if (it != by_long_.end() && it->second == *found) by_long_.erase(it);
    }
}

void DirView::NoteAdded(const std::string& host_name, EntryKind kind, bool via_link) {
    if (stale) return;
    if (via_link || by_host_.count(host_name) != 0) {
        stale = true;  // a link moved elsewhere may point elsewhere; a name we did not know
        return;
    }
    const auto index = static_cast<uint32_t>(entries.size());
    Entry added;
    added.host_name = host_name;
    added.kind = kind;
    entries.push_back(std::move(added));
    const auto cp = Utf8ToCp1252(host_name);
    const std::optional<std::string> plain = cp ? PlainShortName(*cp) : std::nullopt;
    // The first free name of the newcomer's sequence. A holder younger than the
    // newcomer (a file renamed in keeps its age) would lose that name in a fresh scan.
    for (uint32_t attempt = 0;; ++attempt) {
        std::string candidate = plain && attempt == 0
                                    ? *plain
                                    : GeneratedShortName(host_name, attempt - (plain ? 1 : 0));
        const auto it = by_short_.find(candidate);
        if (it == by_short_.end()) {
            entries[index].short_name = std::move(candidate);
            break;
        }
        entries[it->second].contested = true;
        if (Older(index, it->second)) drifted = true;
    }
    by_short_.emplace(entries[index].short_name, index);
    by_host_.emplace(host_name, index);
    if (recall_built_) RememberGeneratedNames(index);
    if (cp) {
        const auto [it, inserted] = by_long_.emplace(UpperCp1252(*cp), index);
        if (!inserted) {
            entries[index].shares_long = true;
            entries[it->second].shares_long = true;
            if (Older(index, it->second)) it->second = index;
        }
    }
}

Result<ViewPtr> ViewOf(const std::shared_ptr<MountPoint>& mount, const std::string& relative,
                       bool canonical) {
    UniqueFd dir(
        OpenBeneath(mount->root.get(), relative.empty() ? "." : relative, O_RDONLY | O_DIRECTORY));
    struct statx st {};
    if (!dir.valid() || !StatFd(dir.get(), &st)) return DosError{DOSERR_PATH_NOT_FOUND};
    const uint64_t device = (uint64_t{st.stx_dev_major} << 32) | st.stx_dev_minor;
    for (CacheSlot& slot : g_cache) {
        if (slot.serial != mount->serial || slot.device != device || slot.inode != st.stx_ino) {
            continue;
        }
        const DirView& view = *slot.view;
        if (!view.stale && !(canonical && view.drifted) && view.modified == StampOf(st.stx_mtime) &&
            view.changed == StampOf(st.stx_ctime)) {
            slot.last_use = ++g_use_clock;
            return slot.view;
        }
        break;
    }
    Result<ViewPtr> scanned = Scan(mount, relative, std::move(dir), st);
    if (scanned.ok()) Remember(mount->serial, scanned.value());
    return scanned;
}

std::optional<uint32_t> Lookup(ViewPtr& view, const std::string& relative,
                               std::string_view dos_name, bool rescan_on_miss) {
    if (const auto found = view->Find(dos_name)) return found;
    if (!rescan_on_miss || !MayHaveMissedChange(*view)) return std::nullopt;
    view->stale = true;
    Result<ViewPtr> fresh = ViewOf(view->mount, relative);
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
