// Directory views: one getdents pass, 8.3 names assigned oldest entry first (ages are
// read only where names collide), hash indexes, and a small LRU cache keyed by
// directory identity.
#include "platform/src/dos_dirview.h"

#include <dirent.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

#include "platform/cancel.h"
#include "platform/src/dos_charset.h"
#include "platform/src/dos_names.h"
#include "platform/src/dos_threads.h"

namespace ombrel::dos {
namespace {

constexpr size_t kCachedViews = 32;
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

// The getdents calls of one listing. A large directory (its first batch fills most of
// a buffer) is listed by a second thread from the second batch on, a few buffers ahead,
// so that the kernel's share and the parse of the entries overlap. The buffers serve
// every listing and are never cleared: getdents writes what it returns.
class Lister {
public:
    explicit Lister(int fd) : fd_(fd), batch_size_(ReadAheadForced() ? kForcedBatch : kBuffer) {}
    ~Lister() { Stop(); }
    Lister(const Lister&) = delete;
    Lister& operator=(const Lister&) = delete;

    // The next batch of entries (valid until the next call): its bytes, 0 at the end,
    // less on a failure.
    ssize_t Next(const char** batch) {
        if (!reader_.joinable()) {
            char* const buffer = Buffer(0);
            const ssize_t got = getdents64(fd_, buffer, batch_size_);
            *batch = buffer;
            if (first_ && got > 0 && static_cast<size_t>(got) > batch_size_ / 2) StartReader();
            first_ = false;
            return got;
        }
        std::unique_lock lock(mutex_);
        if (held_ >= 0) free_[free_count_++] = held_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return filled_count_ > 0; });
        const Filled next = filled_[0];
        std::copy(filled_ + 1, filled_ + filled_count_, filled_);
        --filled_count_;
        held_ = next.buffer;
        *batch = Buffer(next.buffer);
        return next.got;
    }

private:
    static constexpr size_t kBuffer = 128 * 1024;
    static constexpr size_t kForcedBatch = 512;  // so that small directories take many
    static constexpr int kBuffers = 4;
    struct Filled {
        int buffer;
        ssize_t got;
    };

    static char* Buffer(int index) {
        static const std::array<std::unique_ptr<char[]>, kBuffers> buffers = [] {
            std::array<std::unique_ptr<char[]>, kBuffers> made;
            for (auto& buffer : made) buffer = std::make_unique_for_overwrite<char[]>(kBuffer);
            return made;
        }();
        return buffers[static_cast<size_t>(index)].get();
    }

    void StartReader() {
        held_ = 0;  // the first batch, being parsed
        for (int i = 1; i < kBuffers; ++i) free_[free_count_++] = i;
        const SignalsBlocked blocked;
        try {
            reader_ = std::jthread([this] { Read(); });
        } catch (const std::system_error&) {
            free_count_ = 0;  // the calls go on here
        }
    }

    void Read() {
        for (;;) {
            int buffer = 0;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stop_ || free_count_ > 0; });
                if (stop_) return;
                buffer = free_[--free_count_];
            }
            const ssize_t got = getdents64(fd_, Buffer(buffer), batch_size_);
            {
                const std::scoped_lock lock(mutex_);
                filled_[filled_count_++] = Filled{buffer, got};
                changed_.notify_all();
            }
            if (got <= 0) return;
        }
    }

    void Stop() {
        if (!reader_.joinable()) return;
        {
            const std::scoped_lock lock(mutex_);
            stop_ = true;
            changed_.notify_all();
        }
        reader_.join();
    }

    const int fd_;
    const size_t batch_size_;
    bool first_ = true;
    std::jthread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_ once the reader runs. Every buffer is free, filled or held.
    int free_[kBuffers] = {};
    int free_count_ = 0;
    Filled filled_[kBuffers] = {};
    int filled_count_ = 0;
    int held_ = -1;  // the buffer of the batch last handed out
    bool stop_ = false;
};

std::function<void()> g_after_batch;

// A cancel stops the listing between batches: the view is then not kept.
bool ReadEntries(DirView& view, ScanListener* listener) {
    if (::lseek(view.dir.get(), 0, SEEK_SET) != 0) return false;
    Lister lister(view.dir.get());
    for (;;) {
        const char* buffer = nullptr;
        const ssize_t got = lister.Next(&buffer);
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
            if (listener != nullptr) {
                listener->Found(view, static_cast<uint32_t>(view.entries.size() - 1));
            }
        }
        // While the next batch is listed.
        view.ClaimOwnNames();
        if (g_after_batch) g_after_batch();
        if (CancelRequested()) return false;
    }
}

// The entries a directory of `size` bytes holds, as far as its size tells: most file
// systems give a directory some 20 to 30 bytes per entry of a short name.
size_t EntriesExpected(uint64_t size) {
    constexpr uint64_t kBytesPerEntry = 24;
    constexpr uint64_t kMostExpected = 1 << 18;
    return static_cast<size_t>(std::min(size / kBytesPerEntry, kMostExpected));
}

// Room for the entries expected: the room not taken is only address space, and the
// entries would otherwise be copied each time the list doubles. Beyond the guess the
// list grows as usual.
void ReserveEntries(DirView& view, size_t expected) {
    try {
        view.entries.reserve(expected);
    } catch (const std::bad_alloc&) {
        // Grown as needed, then.
    }
}

Result<ViewPtr> Scan(const Location& location, UniqueFd dir, const struct statx& st,
                     ScanListener* listener) {
    auto view = std::make_shared<DirView>();
    view->location = location;
    view->dir = std::move(dir);
    view->device = (uint64_t{st.stx_dev_major} << 32) | st.stx_dev_minor;
    view->inode = st.stx_ino;
    view->modified = StampOf(st.stx_mtime);
    view->changed = StampOf(st.stx_ctime);
    view->scanned_at = WallClock();
    const size_t expected = EntriesExpected(st.stx_size);
    ReserveEntries(*view, expected);
    if (view->dir.valid() && listener != nullptr) listener->Started(*view, expected);
    if (!view->dir.valid() || !ReadEntries(*view, listener)) return DosError{DOSERR_PATH_NOT_FOUND};
    view->AssignShortNames();
    if (CancelRequested()) return DosError{DOSERR_NO_MORE_FILES};
    if (listener != nullptr) listener->Finished(*view);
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

bool DirView::OlderKnown(uint32_t a, uint32_t b) const {
    if (*ages_[a] != *ages_[b]) return *ages_[a] < *ages_[b];
    return entries[a].host_name < entries[b].host_name;
}

const Age& DirView::AgeOf(uint32_t index) {
    if (AgeKnown(index)) return *ages_[index];
    if (ages_.size() <= index) ages_.resize(entries.size());
    const Entry& entry = entries[index];
    struct statx st {};
    Age age{Stamp{INT64_MAX, 0}, UINT64_MAX};  // gone meanwhile: the youngest of all
    if (::statx(dir.get(), entry.host_name.c_str(), AT_SYMLINK_NOFOLLOW,
                STATX_BTIME | STATX_CTIME | STATX_INO, &st) == 0) {
        age.born = StampOf((st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_ctime);
        age.inode = st.stx_ino;
    }
    ages_[index] = age;
    return *ages_[index];
}

bool DirView::Older(uint32_t a, uint32_t b) {
    AgeOf(a);
    AgeOf(b);
    return OlderKnown(a, b);
}

// Entries whose age is not known yet come first, in listing order: none of them has
// met another so far, and an entry nobody else competes with takes the same name
// wherever it stands in the order. The others follow, the oldest first. Entries that
// hold their own host name take no part.
std::vector<uint32_t> DirView::ClaimOrder(const std::vector<bool>& holds_own) const {
    std::vector<uint32_t> unaged;
    std::vector<uint32_t> aged;
    for (uint32_t i = 0; i < entries.size(); ++i) {
        if (!holds_own[i]) (AgeKnown(i) ? aged : unaged).push_back(i);
    }
    std::sort(aged.begin(), aged.end(),
              [this](uint32_t a, uint32_t b) { return OlderKnown(a, b); });
    unaged.insert(unaged.end(), aged.begin(), aged.end());
    return unaged;
}

uint32_t EntryIndex::Hash(std::string_view key) {
    const size_t hash = std::hash<std::string_view>{}(key);
    return static_cast<uint32_t>(hash ^ (hash >> 32));
}

void EntryIndex::Reset(size_t expected) {
    size_t size = 16;
    while (size < expected * 2) size *= 2;
    slots_.assign(size, Slot{});
    taken_ = 0;
}

void EntryIndex::Add(uint32_t hash, uint32_t index) {
    if (slots_.empty() || (taken_ + 1) * 2 > slots_.size()) Grow();
    const size_t mask = slots_.size() - 1;
    size_t at = hash & mask;
    while (slots_[at].index != kEmpty) at = (at + 1) & mask;
    slots_[at] = Slot{hash, index};
    ++taken_;
}

// Twice the slots, and the gone ones dropped.
void EntryIndex::Grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<size_t>(16, old.size() * 2), Slot{});
    taken_ = 0;
    const size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.index == kEmpty || slot.index == kGone) continue;
        size_t at = slot.hash & mask;
        while (slots_[at].index != kEmpty) at = (at + 1) & mask;
        slots_[at] = slot;
        ++taken_;
    }
}

namespace {

// The key of the long-name index: the host name in upper-case Windows-1252.
std::optional<std::string> LongKey(std::string_view host_name) {
    auto cp = Utf8ToCp1252(host_name);
    if (!cp) return std::nullopt;
    for (char& c : *cp) c = static_cast<char>(UpperCp1252(static_cast<uint8_t>(c)));
    return cp;
}

}  // namespace

uint32_t* DirView::ShortSlot(std::string_view key) {
    return by_short_.Find(EntryIndex::Hash(key),
                          [&](uint32_t i) { return entries[i].short_name == key; });
}

uint32_t* DirView::HostSlot(std::string_view key) {
    return by_host_.Find(EntryIndex::Hash(key),
                         [&](uint32_t i) { return entries[i].host_name == key; });
}

uint32_t* DirView::LongSlot(std::string_view key) {
    return by_long_.Find(EntryIndex::Hash(key), [&](uint32_t i) {
        const auto long_key = LongKey(entries[i].host_name);
        return long_key && *long_key == key;
    });
}

void DirView::IndexLong(uint32_t index) {
    const auto key = LongKey(entries[index].host_name);
    if (!key) return;
    uint32_t* const holder = LongSlot(*key);
    if (holder == nullptr) {
        by_long_.Add(EntryIndex::Hash(*key), index);
        return;
    }
    // Case variants: the oldest answers to the long name, as with short names.
    entries[index].shares_long = true;
    entries[*holder].shares_long = true;
    if (Older(index, *holder)) *holder = index;
}

// One pass of the generated names. Returns false when some collision involved an entry
// of unknown age: its age is read now, and the pass must run again.
bool DirView::ClaimGenerated(EntryIndex& own_names, const std::vector<bool>& holds_own) {
    // Keyed by the short name each entry took in this pass.
    EntryIndex taken;
    bool settled = true;
    for (const uint32_t i : ClaimOrder(holds_own)) {
        for (uint32_t salt = 0;; ++salt) {
            std::string candidate = GeneratedShortName(entries[i].host_name, salt);
            const uint32_t hash = EntryIndex::Hash(candidate);
            const auto same = [&](uint32_t k) { return entries[k].short_name == candidate; };
            if (const uint32_t* own = own_names.Find(hash, same)) {
                // Were that host name gone, this entry would take the name.
                entries[*own].contested = true;
                continue;
            }
            const uint32_t* const held = taken.Find(hash, same);
            if (held == nullptr) {
                entries[i].short_name = std::move(candidate);
                taken.Add(hash, i);
                break;
            }
            const uint32_t holder = *held;
            entries[holder].contested = true;
            if (!AgeKnown(i) || !AgeKnown(holder)) {
                AgeOf(i);
                AgeOf(holder);
                settled = false;
            }
        }
    }
    return settled;
}

void DirView::ClaimOwnNames() {
    // Host names that are 8.3 names first: only case variants of one name contest it.
    // Each such entry's short name is its own name for now; those that lose it to an
    // older case variant take a generated one below. The index keys on those names.
    // Sized for the entries the scan expects (the room it reserved), so that it does
    // not grow batch by batch.
    if (holds_own_.empty() && claimed_ == 0) {
        own_names_.Reset(std::max(entries.size(), entries.capacity()));
    }
    holds_own_.resize(entries.size(), false);
    for (uint32_t i = claimed_; i < entries.size(); ++i) {
        Entry& entry = entries[i];
        entry.contested = false;
        entry.own_name = false;
        entry.short_name.clear();
        const auto cp = Utf8ToCp1252(entry.host_name);
        std::optional<std::string> plain = cp ? PlainShortName(*cp) : std::nullopt;
        if (!plain) continue;
        const uint32_t hash = EntryIndex::Hash(*plain);
        uint32_t* const holder =
            own_names_.Find(hash, [&](uint32_t k) { return entries[k].short_name == *plain; });
        entry.short_name = std::move(*plain);
        if (holder == nullptr) {
            own_names_.Add(hash, i);
            holds_own_[i] = true;
            continue;
        }
        entry.contested = true;
        entries[*holder].contested = true;
        if (Older(i, *holder)) {
            holds_own_[*holder] = false;
            holds_own_[i] = true;
            *holder = i;
        }
    }
    claimed_ = static_cast<uint32_t>(entries.size());
}

void DirView::AssignShortNames() {
    ClaimOwnNames();
    for (uint32_t i = 0; i < entries.size(); ++i) {
        if (holds_own_[i]) {
            entries[i].own_name = true;
        } else {
            entries[i].short_name.clear();
        }
    }
    // Each pass learns the ages of the entries it saw collide; the last pass, in which
    // every collision was between entries of known age, is the oldest-first assignment.
    while (!ClaimGenerated(own_names_, holds_own_)) {
    }
    own_names_ = EntryIndex{};
    holds_own_ = {};
    claimed_ = 0;
}

void DirView::EnsureIndexes() const {
    // Views are made only by make_shared, never as const objects.
    if (!indexed_) const_cast<DirView*>(this)->BuildIndexes();
}

void DirView::BuildIndexes() {
    indexed_ = true;
    by_short_.Reset(entries.size());
    by_long_.Reset(entries.size());
    by_host_.Reset(entries.size());
    for (uint32_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        if (entry.removed) continue;
        if (ShortSlot(entry.short_name) == nullptr)
            by_short_.Add(EntryIndex::Hash(entry.short_name), i);
        if (HostSlot(entry.host_name) == nullptr)
            by_host_.Add(EntryIndex::Hash(entry.host_name), i);
        IndexLong(i);
    }
}

std::optional<uint32_t> DirView::Find(std::string_view dos_name) const {
    EnsureIndexes();
    const std::string key = UpperCp1252(dos_name);
    auto* self = const_cast<DirView*>(this);
    if (const uint32_t* slot = self->ShortSlot(key)) return *slot;
    if (const uint32_t* slot = self->LongSlot(key)) return *slot;
    return std::nullopt;
}

std::optional<uint32_t> DirView::FindShort(std::string_view upper_name) const {
    EnsureIndexes();
    if (const uint32_t* slot = const_cast<DirView*>(this)->ShortSlot(upper_name)) return *slot;
    return std::nullopt;
}

std::optional<uint32_t> DirView::FindHost(std::string_view host_name) const {
    EnsureIndexes();
    if (const uint32_t* slot = const_cast<DirView*>(this)->HostSlot(host_name)) return *slot;
    return std::nullopt;
}

std::optional<uint32_t> DirView::FindByHostName(std::string_view host_name) const {
    if (const auto exact = FindHost(host_name)) return exact;
    const auto key = LongKey(host_name);
    if (!key) return std::nullopt;
    if (const uint32_t* slot = const_cast<DirView*>(this)->LongSlot(*key)) return *slot;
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
    if (uint32_t* slot = ShortSlot(entry.short_name)) EntryIndex::Erase(slot);
    if (uint32_t* slot = HostSlot(entry.host_name)) EntryIndex::Erase(slot);
    if (const auto key = LongKey(entry.host_name)) {
        uint32_t* const slot = LongSlot(*key);
        if (slot != nullptr && *slot == *found) EntryIndex::Erase(slot);
    }
}

void DirView::NoteAdded(const std::string& host_name, EntryKind kind, bool via_link,
                        uint64_t inode) {
    if (stale) return;
    EnsureIndexes();
    if (via_link || HostSlot(host_name) != nullptr) {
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
        const uint32_t* const held = ShortSlot(*plain);
        if (held == nullptr) {
            name = *plain;
            entries[index].own_name = true;
        } else {
            const uint32_t holder_index = *held;
            Entry& holder = entries[holder_index];
            holder.contested = true;
            entries[index].contested = true;
            // A generated name gives way to the host name; of case variants the older
            // keeps it (a file renamed in keeps its age). Either way a fresh scan names
            // them, here and in every other process.
            if (!holder.own_name || Older(index, holder_index)) stale = true;
        }
    }
    for (uint32_t salt = 0; name.empty() && !stale; ++salt) {
        std::string candidate = GeneratedShortName(host_name, salt);
        const uint32_t* const held = ShortSlot(candidate);
        if (held == nullptr) {
            name = std::move(candidate);
            break;
        }
        const uint32_t holder_index = *held;
        Entry& holder = entries[holder_index];
        holder.contested = true;
        // A younger holder of a generated name would lose it in a fresh scan.
        if (!holder.own_name && Older(index, holder_index)) stale = true;
    }
    if (stale) return;
    entries[index].short_name = std::move(name);
    by_short_.Add(EntryIndex::Hash(entries[index].short_name), index);
    by_host_.Add(EntryIndex::Hash(host_name), index);
    IndexLong(index);
}

Result<ViewPtr> ViewOf(const Location& location, const struct statx* status,
                       ScanListener* listener) {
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
    Result<ViewPtr> scanned = Scan(location, std::move(dir), st, listener);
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

void SetAfterListingBatchHook(std::function<void()> hook) {
    g_after_batch = std::move(hook);
}

void ForgetAllViews() {
    g_cache.clear();
}

}  // namespace ombrel::dos
