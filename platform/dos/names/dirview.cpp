// Directory views: one getdents pass, 8.3 names assigned oldest entry first (ages are
// read only where names collide), hash indexes, and a small LRU cache keyed by
// directory identity.
#include "platform/dos/names/dirview.h"

#include <dirent.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "platform/dos/cancel.h"
#include "platform/dos/names/names.h"
#include "platform/dos/paths/listing_ahead.h"
#include "platform/dos/text/charset.h"
#include "platform/dos/threads.h"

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
        if (!StatAt(view.Dir(), name, &st)) return std::nullopt;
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

// The getdents calls of one listing, and its listing read-ahead: a large directory (its
// first batch fills most of a buffer) is listed by a second thread from the second batch
// on, a few buffers ahead, so that the kernel's share and the parse of the entries
// overlap. The thread ends with the listing, or when the listing stops early. The
// buffers serve every listing and are never cleared: getdents writes what it returns.
class ListingReadAhead {
public:
    explicit ListingReadAhead(int fd) : fd_(fd), batch_size_(ReadAheadForced() ? kForcedBatch : kBuffer) {}
    ~ListingReadAhead() { Stop(); }
    ListingReadAhead(const ListingReadAhead&) = delete;
    ListingReadAhead& operator=(const ListingReadAhead&) = delete;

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
        if (!StartHelperThread(reader_, [this] { Read(); }))
            free_count_ = 0;  // the calls go on here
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

// Takes in one batch of getdents64 records; false when a cancel stops the listing
// after it (the view is then not kept).
bool TakeBatch(DirView& view, ScanListener* listener, const char* buffer, size_t got) {
    for (size_t at = 0; at < got;) {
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
    return !CancelRequested();
}

bool ReadEntries(DirView& view, ScanListener* listener) {
    if (::lseek(view.Dir(), 0, SEEK_SET) != 0) return false;
    ListingReadAhead listing(view.Dir());
    for (;;) {
        const char* buffer = nullptr;
        const ssize_t got = listing.Next(&buffer);
        if (got < 0) return false;
        if (got == 0) return true;
        if (!TakeBatch(view, listener, buffer, static_cast<size_t>(got))) return false;
    }
}

// The records the listing read-ahead made, in the batches of their getdents calls'
// size at most, each ending on a record.
bool TakeListed(DirView& view, ScanListener* listener, const std::vector<char>& records) {
    const size_t batch = ReadAheadForced() ? 512 : records.size();
    for (size_t from = 0; from < records.size();) {
        size_t end = from;
        do {
            end += reinterpret_cast<const dirent64*>(records.data() + end)->d_reclen;
        } while (end < records.size() && end - from < batch);
        if (!TakeBatch(view, listener, records.data() + from, end - from)) return false;
        from = end;
    }
    return true;
}

// A listing the read-ahead made of this very directory, taken at the timestamps the
// view is made at: what a scan now would read, and the wall clock it began at.
std::optional<ListedAhead> ListedAheadFor(const Location& location, const struct statx& st) {
    if (location.IsRoot()) return std::nullopt;
    std::optional<ListedAhead> listed = TakeListingFor(location.last->dir.fd.get());
    if (!listed) return std::nullopt;
    const struct statx& then = listed->status;
    const auto same = [](const statx_timestamp& a, const statx_timestamp& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    if (IdOf(then) != IdOf(st) || !same(then.stx_mtime, st.stx_mtime) ||
        !same(then.stx_ctime, st.stx_ctime)) {
        return std::nullopt;
    }
    return listed;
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

Result<ViewPtr> Scan(const Location& location, const struct statx& st, ScanListener* listener) {
    auto view = std::make_shared<DirView>();
    view->location = location;
    view->device = (uint64_t{st.stx_dev_major} << 32) | st.stx_dev_minor;
    view->inode = st.stx_ino;
    view->modified = StampOf(st.stx_mtime);
    view->changed = StampOf(st.stx_ctime);
    const std::optional<ListedAhead> listed = ListedAheadFor(location, st);
    view->scanned_at = listed ? Stamp{listed->started.tv_sec,
                                      static_cast<uint32_t>(listed->started.tv_nsec)}
                              : WallClock();
    const size_t expected = EntriesExpected(st.stx_size);
    ReserveEntries(*view, expected);
    if (listener != nullptr) listener->Started(*view, expected);
    if (!(listed ? TakeListed(*view, listener, listed->records) : ReadEntries(*view, listener)))
        return DosError{DOSERR_PATH_NOT_FOUND};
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

namespace {

// A count for each form of GeneratedNames::FormOf: of the names a pass has claimed, or
// of the entries whose first names are of it.
class FormCounts {
public:
    uint32_t& operator[](uint64_t form) {
        if ((used_ + 1) * 2 > slots_.size()) Grow();
        Slot* const slot = Find(form);
        if (slot->form == 0) {
            slot->form = form;
            ++used_;
        }
        return slot->count;
    }
    bool Full(uint64_t form) {
        const Slot* const slot = Find(form);
        return slot->form != 0 && slot->count == GeneratedNames::NamesOfForm(form);
    }

private:
    struct Slot {
        uint64_t form = 0;  // never 0 for a form
        uint32_t count = 0;
    };
    Slot* Find(uint64_t form) {
        const size_t mask = slots_.size() - 1;
        for (size_t at = (form * 0x9E3779B97F4A7C15u) >> 32 & mask;; at = (at + 1) & mask) {
            if (slots_[at].form == form || slots_[at].form == 0) return &slots_[at];
        }
    }
    void Grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        for (const Slot& slot : old) {
            if (slot.form != 0) *Find(slot.form) = slot;
        }
    }
    std::vector<Slot> slots_ = std::vector<Slot>(16);
    size_t used_ = 0;
};

// The 8.3 name of a host name that is one, as PlainShortName of its Windows-1252 form:
// an ASCII name is its own such form, and one of more than 12 bytes is no 8.3 name.
std::optional<std::string> PlainShortNameOfHost(const std::string& host_name) {
    const bool ascii = std::all_of(host_name.begin(), host_name.end(),
                                   [](char c) { return static_cast<uint8_t>(c) < 0x80; });
    if (ascii) return host_name.size() <= 12 ? PlainShortName(host_name) : std::nullopt;
    const auto cp = Utf8ToCp1252(host_name);
    return cp ? PlainShortName(*cp) : std::nullopt;
}

// The most threads that read the ages of one directory's entries.
constexpr size_t kAgeThreads = 8;

Age AgeAt(int dir, const char* name) {
    struct statx st {};
    Age age{Stamp{INT64_MAX, 0}, UINT64_MAX};  // gone meanwhile: the youngest of all
    if (::statx(dir, name, AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_CTIME | STATX_INO, &st) == 0) {
        age.born = StampOf((st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_ctime);
        age.inode = st.stx_ino;
    }
    return age;
}

// Ages read by a few threads while a crowded directory is still listed, from names
// handed over batch by batch: the entries themselves move as the list grows.
class EarlyAges {
public:
    explicit EarlyAges(int dir) : dir_(dir), chunk_entries_(ReadAheadForced() ? 1 : 1024) {}
    ~EarlyAges() { Stop(); }
    EarlyAges(const EarlyAges&) = delete;
    EarlyAges& operator=(const EarlyAges&) = delete;

    // False when no thread could start: the ages are then read after the listing.
    bool Start() {
        const SignalsBlocked blocked;
        try {
            workers_.reserve(kAgeThreads);
            for (size_t k = 0; k < kAgeThreads; ++k)
                workers_.emplace_back([this] { ReadChunks(); });
        } catch (const std::exception&) {
            Stop();
        }
        return !workers_.empty();
    }
    void Add(uint32_t index, std::string_view name) {
        if (!filling_) {
            filling_ = std::make_unique<Chunk>();
            filling_->entries.reserve(chunk_entries_);
        }
        filling_->entries.push_back(index);
        filling_->names.append(name);
        filling_->names.push_back('\0');
        if (filling_->entries.size() == chunk_entries_) HandOver();
    }
    void HandOver() {
        if (!filling_) return;
        const std::scoped_lock lock(mutex_);
        chunks_.push_back(std::move(filling_));
        news_.notify_one();
    }
    // Reads the ages handed over that no thread has taken yet, waits for the others, and
    // calls `store(index, age)` for each.
    template <class Store>
    void Finish(Store store) {
        HandOver();
        {
            const std::scoped_lock lock(mutex_);
            closed_ = true;
            news_.notify_all();
        }
        ReadChunks();
        workers_.clear();  // joins
        for (const auto& chunk : chunks_) {
            for (size_t k = 0; k < chunk->ages.size(); ++k)
                store(chunk->entries[k], chunk->ages[k]);
        }
    }

private:
    struct Chunk {
        std::vector<uint32_t> entries;
        std::string names;  // each ended by a NUL
        std::vector<Age> ages;
    };

    // Until there are no more chunks: once closed, when none is left to take.
    void ReadChunks() {
        for (;;) {
            Chunk* chunk = nullptr;
            {
                std::unique_lock lock(mutex_);
                news_.wait(lock, [&] { return stop_ || taken_ < chunks_.size() || closed_; });
                if (stop_ || taken_ == chunks_.size()) return;
                chunk = chunks_[taken_++].get();
            }
            std::vector<Age> ages;
            ages.reserve(chunk->entries.size());
            for (const char* name = chunk->names.data(); ages.size() < chunk->entries.size();
                 name += std::strlen(name) + 1) {
                ages.push_back(AgeAt(dir_, name));
            }
            chunk->ages = std::move(ages);  // read by Finish only after the join
        }
    }
    void Stop() {
        {
            const std::scoped_lock lock(mutex_);
            stop_ = true;
            news_.notify_all();
        }
        workers_.clear();
    }

    const int dir_;
    const size_t chunk_entries_;
    std::unique_ptr<Chunk> filling_;  // the listing thread's own
    std::mutex mutex_;
    std::condition_variable news_;
    std::vector<std::unique_ptr<Chunk>> chunks_;  // guarded by mutex_; a chunk never moves
    size_t taken_ = 0;
    bool closed_ = false;
    bool stop_ = false;
    std::vector<std::jthread> workers_;
};

}  // namespace

// What ClaimOwnNames keeps of the entries listed so far for AssignShortNames.
struct DirView::Listed {
    std::vector<GeneratedNames> names;  // by entry number, for the entries of no 8.3 name
    FormCounts entries_of_form;         // of their first names
    // How many of them share a first name with another, about: n (n - 1) / N for each
    // form of n entries and N names, which reaches the true count from above.
    double met = 0;
    size_t claiming = 0;
    void Count(const GeneratedNames& names) {
        const uint64_t form = names.FormOf(0);
        met +=
            2.0 * entries_of_form[form]++ / static_cast<double>(GeneratedNames::NamesOfForm(form));
        ++claiming;
    }
    std::unique_ptr<EarlyAges> ages;
    bool ages_tried = false;
};

DirView::DirView() = default;
DirView::~DirView() = default;

Age DirView::ReadAge(uint32_t index) const {
    return AgeAt(Dir(), entries[index].host_name.c_str());
}

const Age& DirView::AgeOf(uint32_t index) {
    if (AgeKnown(index)) return *ages_[index];
    if (ages_.size() <= index) ages_.resize(entries.size());
    ages_[index] = ReadAge(index);
    return *ages_[index];
}

void DirView::ReadAges(const std::vector<uint32_t>& indexes) {
    if (ages_.size() < entries.size()) ages_.resize(entries.size());
    // A system call for each: a crowded directory wants the ages of nearly all of its
    // entries, which a few threads read in a fraction of the time.
    const size_t per_thread = ReadAheadForced() ? 1 : 4096;
    const size_t parts = std::clamp<size_t>(indexes.size() / per_thread, 1, kAgeThreads);
    const auto read_part = [this, &indexes, parts](size_t part) {
        const size_t end = indexes.size() * (part + 1) / parts;
        for (size_t k = indexes.size() * part / parts; k < end; ++k) {
            ages_[indexes[k]] = ReadAge(indexes[k]);
        }
    };
    std::vector<std::jthread> helpers;
    size_t started = 1;  // part 0 is read here
    {
        const SignalsBlocked blocked;
        try {
            helpers.reserve(parts - 1);
            for (; started < parts; ++started) helpers.emplace_back(read_part, started);
        } catch (const std::exception&) {
            // The parts without a thread are read here.
        }
    }
    read_part(0);
    for (size_t part = started; part < parts; ++part) read_part(part);
}

bool DirView::Older(uint32_t a, uint32_t b) {
    AgeOf(a);
    AgeOf(b);
    return OlderKnown(a, b);
}

namespace {

// An age as one 128-bit number, `high` before `low`, and the entry it belongs to.
struct AgeKey {
    uint64_t low;
    uint64_t high;
    uint32_t index;
};

// Sorts `keys` by their numbers, equal ones in the order they came: a least significant
// digit first radix sort over the 11-bit digits that differ between keys, which for the
// ages of one directory are a few of them.
void SortAgeKeys(std::vector<AgeKey>& keys) {
    constexpr int kDigitBits = 11;
    constexpr size_t kBuckets = size_t{1} << kDigitBits;
    if (keys.size() < kBuckets / 8) {  // fewer keys than the buckets would pay for
        std::stable_sort(keys.begin(), keys.end(), [](const AgeKey& a, const AgeKey& b) {
            return a.high != b.high ? a.high < b.high : a.low < b.low;
        });
        return;
    }
    uint64_t low_or = 0, low_and = ~uint64_t{0}, high_or = 0, high_and = ~uint64_t{0};
    for (const AgeKey& key : keys) {
        low_or |= key.low;
        low_and &= key.low;
        high_or |= key.high;
        high_and &= key.high;
    }
    const uint64_t varying[2] = {low_or ^ low_and, high_or ^ high_and};
    std::vector<AgeKey> other(keys.size());
    std::vector<uint32_t> starts(kBuckets);
    for (int word = 0; word < 2; ++word) {
        for (int shift = 0; shift < 64; shift += kDigitBits) {
            if ((varying[word] >> shift & (kBuckets - 1)) == 0) continue;
            const auto digit = [&](const AgeKey& key) {
                return static_cast<size_t>(((word == 0 ? key.low : key.high) >> shift) &
                                           (kBuckets - 1));
            };
            std::fill(starts.begin(), starts.end(), 0);
            for (const AgeKey& key : keys) ++starts[digit(key)];
            uint32_t at = 0;
            for (uint32_t& start : starts) {
                const uint32_t count = start;
                start = at;
                at += count;
            }
            for (const AgeKey& key : keys) other[starts[digit(key)]++] = key;
            keys.swap(other);
        }
    }
}

}  // namespace

void DirView::SortByAge(std::vector<uint32_t>& indexes) const {
    if (indexes.empty()) return;
    // The ages sorted where they lie side by side, not through the entries, each as one
    // 128-bit number when their birth times span less than 2^33 seconds: the offset
    // seconds and the nanoseconds above the inode. Hard links share their age; their
    // host names settle those.
    int64_t earliest = INT64_MAX;
    int64_t latest = INT64_MIN;
    uint32_t nanoseconds = 0;  // all of them or'ed: below 2^30 where the clock is sound
    for (const uint32_t i : indexes) {
        earliest = std::min(earliest, ages_[i]->born.seconds);
        latest = std::max(latest, ages_[i]->born.seconds);
        nanoseconds |= ages_[i]->born.nanoseconds;
    }
    const auto by_name = [this](uint32_t a, uint32_t b) {
        return entries[a].host_name < entries[b].host_name;
    };
    constexpr int kSecondsBits = 33;
    if (static_cast<uint64_t>(latest) - static_cast<uint64_t>(earliest) <
            (uint64_t{1} << kSecondsBits) &&
        nanoseconds < (uint32_t{1} << 30)) {
        std::vector<AgeKey> packed;
        packed.reserve(indexes.size());
        for (const uint32_t i : indexes) {
            const Age& age = *ages_[i];
            const uint64_t born =
                (static_cast<uint64_t>(age.born.seconds) - static_cast<uint64_t>(earliest)) << 30 |
                age.born.nanoseconds;
            packed.push_back(AgeKey{age.inode, born, i});
        }
        SortAgeKeys(packed);
        // Equal keys, hard links of one file, are ordered by their host names.
        for (size_t run = 0; run < packed.size();) {
            size_t end = run + 1;
            while (end < packed.size() && packed[end].low == packed[run].low &&
                   packed[end].high == packed[run].high)
                ++end;
            if (end - run > 1) {
                std::sort(
                    packed.begin() + static_cast<ptrdiff_t>(run),
                    packed.begin() + static_cast<ptrdiff_t>(end),
                    [&](const AgeKey& a, const AgeKey& b) { return by_name(a.index, b.index); });
            }
            run = end;
        }
        for (size_t k = 0; k < packed.size(); ++k) indexes[k] = packed[k].index;
        return;
    }
    struct Aged {
        Age age;
        uint32_t index;
    };
    std::vector<Aged> aged;
    aged.reserve(indexes.size());
    for (const uint32_t i : indexes) aged.push_back(Aged{*ages_[i], i});
    std::sort(aged.begin(), aged.end(), [&](const Aged& a, const Aged& b) {
        if (a.age != b.age) return a.age < b.age;
        return by_name(a.index, b.index);
    });
    for (size_t k = 0; k < aged.size(); ++k) indexes[k] = aged[k].index;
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

namespace {

// The generated names claimed in one part of AssignShortNames, each with the entry that
// claimed it. A name (at most 12 bytes) is kept in its slot, so that a lookup reads one
// slot and no entry: in a crowded directory most lookups find the name taken, and the
// entries lie far apart in memory. Entry numbers stay below 2^31 - 1.
class ClaimTable {
public:
    struct Key {
        uint64_t low = 0;   // the name's first 8 bytes, zero-padded; 0 only for no name
        uint32_t high = 0;  // its next 4
    };
    static Key KeyOf(std::string_view name) {
        std::array<char, 12> bytes{};
        std::copy_n(name.data(), std::min(name.size(), bytes.size()), bytes.data());
        Key key;
        std::memcpy(&key.low, bytes.data(), sizeof key.low);
        std::memcpy(&key.high, bytes.data() + sizeof key.low, sizeof key.high);
        return key;
    }

    void Reset(size_t expected) {
        size_t size = 16;
        while (size < expected * 2) size *= 2;
        slots_.assign(size, Slot{});
        mask_ = size - 1;
        used_ = 0;
    }
    // Brings the slot a lookup of `key` reads first into the cache.
    void Prefetch(const Key& key) const {
        if (!slots_.empty()) __builtin_prefetch(&slots_[Home(key)]);
    }
    // The entry that holds `key`, now marked as wanted by another; nullopt when none does.
    std::optional<uint32_t> Want(const Key& key) {
        Slot* const slot = Find(key);
        if (slot == nullptr || (slot->holder & ~kWanted) == kNobody) return std::nullopt;
        slot->holder |= kWanted;
        return slot->holder & ~kWanted;
    }
    // `index` claims `key`, which nobody holds: a released name keeps its slot.
    void Claim(const Key& key, uint32_t index) {
        if (Slot* const slot = Find(key)) {
            slot->holder = index;
            return;
        }
        if ((used_ + 1) * 2 > slots_.size()) Grow();
        Place(Slot{key.low, key.high, index});
        ++used_;
    }
    // Its holder gives `key` up.
    void Release(const Key& key) {
        if (Slot* const slot = Find(key)) slot->holder = kNobody;
    }
    // Calls `visit(holder, name, wanted)` for each name held: `wanted` when another
    // entry wanted it too.
    template <class Visit>
    void ForEachHeld(Visit visit) const {
        for (const Slot& slot : slots_) {
            const uint32_t holder = slot.holder & ~kWanted;
            if (slot.low == 0 || holder == kNobody) continue;
            std::array<char, 12> bytes{};
            std::memcpy(bytes.data(), &slot.low, sizeof slot.low);
            std::memcpy(bytes.data() + sizeof slot.low, &slot.high, sizeof slot.high);
            const size_t size = std::find(bytes.begin(), bytes.end(), '\0') - bytes.begin();
            visit(holder, std::string_view(bytes.data(), size), (slot.holder & kWanted) != 0);
        }
    }

private:
    static constexpr uint32_t kWanted = uint32_t{1} << 31;
    static constexpr uint32_t kNobody = kWanted - 1;
    struct Slot {
        uint64_t low = 0;
        uint32_t high = 0;
        uint32_t holder = 0;  // entry number, kWanted added once another wanted it
    };

    size_t Home(const Key& key) const {
        uint64_t mixed = key.low ^ (uint64_t{key.high} * 0x9E3779B97F4A7C15u);
        mixed ^= mixed >> 29;
        mixed *= 0xBF58476D1CE4E5B9u;
        mixed ^= mixed >> 32;
        return static_cast<size_t>(mixed) & mask_;
    }
    Slot* Find(const Key& key) {
        if (slots_.empty()) return nullptr;
        for (size_t at = Home(key);; at = (at + 1) & mask_) {
            Slot& slot = slots_[at];
            if (slot.low == 0) return nullptr;
            if (slot.low == key.low && slot.high == key.high) return &slot;
        }
    }
    void Place(const Slot& slot) {
        size_t at = Home(Key{slot.low, slot.high});
        while (slots_[at].low != 0) at = (at + 1) & mask_;
        slots_[at] = slot;
    }
    void Grow() {
        std::vector<Slot> old(std::max<size_t>(16, slots_.size() * 2));
        old.swap(slots_);
        mask_ = slots_.size() - 1;
        for (const Slot& slot : old) {
            if (slot.low != 0) Place(slot);
        }
    }

    std::vector<Slot> slots_;  // a power of two of them, at most half taken
    size_t mask_ = 0;
    size_t used_ = 0;  // slots with a name, held or released
};

// A directory is crowded when more of its entries than either of these (the fewest, and
// the share of those that take generated names) meet another in their first names.
constexpr size_t kFewestMet = 1024;
constexpr size_t kMetShare = 8;

// Lookups this many entries ahead bring their first slot into the cache in time.
constexpr size_t kLookAhead = 16;
// Entries of one five-digit form from which it has a table of its own in a pass; the
// test suites' second run gives one to the forms of their larger directories.
constexpr uint32_t kDenseEntries = 1 << 16;
constexpr uint32_t kForcedDenseEntries = 256;
constexpr uint32_t kNoSalt = UINT32_MAX;

// The generated names one pass of the entries of known age has claimed, and whether
// another entry wanted each too. A five-digit form that many entries of the pass share
// has a table of its own: a bit for each of its 16^5 names that says it is taken and one
// that says it was wanted (256 KiB, which the cache keeps), since in a crowded directory
// most lookups find a name taken; the other names go to one hash table, with their
// holders. A bounded form all of whose names the pass has claimed is passed over by the
// entries that follow, since each of its salts would be taken; its holders count as
// wanted. (No host name, and no first name of an entry of unknown age, is of such a
// form: then it would not fill.)
class PassClaims {
public:
    // A dense five-digit form.
    struct Dense {
        uint64_t form = 0;
        std::vector<uint64_t> taken;   // by the hex digits
        std::vector<uint64_t> wanted;  // likewise
        uint32_t held = 0;
        bool passed_over = false;

        static bool Test(const std::vector<uint64_t>& bits, uint32_t at) {
            return (bits[at >> 6] >> (at & 63) & 1) != 0;
        }
        static void Set(std::vector<uint64_t>& bits, uint32_t at) {
            bits[at >> 6] |= uint64_t{1} << (at & 63);
        }
    };

    // `names`: of the entries of the pass, in claiming order; a five-digit form of
    // `dense_entries` of them or more has a table of its own.
    PassClaims(const std::vector<GeneratedNames>& names, uint32_t dense_entries) {
        FormCounts entries_of_form;
        for (const GeneratedNames& entry : names) ++entries_of_form[entry.FormOf(0)];
        size_t others = 0;
        for (const GeneratedNames& entry : names) {
            const uint64_t form = entry.FormOf(0);
            uint32_t& count = entries_of_form[form];
            if (count == kMade) continue;
            if (count < dense_entries) {
                ++others;
                continue;
            }
            count = kMade;
            const size_t words = GeneratedNames::NamesOfForm(form) / 64;
            dense_.push_back(
                Dense{form, std::vector<uint64_t>(words), std::vector<uint64_t>(words)});
        }
        // The entries of dense forms claim names here only past their first 16 salts,
        // which few do: the table grows when they are many. (The test suites' second run
        // starts it at its smallest, so that it grows in small directories too.)
        others_.Reset(ReadAheadForced() ? 0 : others);
        six_digits_fill_ = names.size() >= kSixDigitNames;
    }

    // The dense form of an entry's five-digit names, or nullptr.
    Dense* DenseOf(const GeneratedNames& names) {
        if (dense_.empty()) return nullptr;
        const uint64_t form = names.FormOf(0);
        for (Dense& dense : dense_) {
            if (dense.form == form) return &dense;
        }
        return nullptr;
    }
    void Prefetch(const GeneratedNames& names, const Dense* dense) const {
        if (dense == nullptr) {
            others_.Prefetch(ClaimTable::KeyOf(names.Name(0)));
        } else {
            __builtin_prefetch(&dense->taken[names.Digits(0) >> 6]);
        }
    }
    void Prefetch(const ClaimTable::Key& key) const { others_.Prefetch(key); }

    // True when the pass has claimed every name of the form of `salt`, the first of
    // its form, which is now passed over.
    bool PassOver(const GeneratedNames& names, uint32_t salt, Dense* dense) {
        if (salt == 0) {
            if (dense == nullptr || dense->held != GeneratedNames::NamesOfForm(dense->form))
                return false;
            dense->passed_over = true;
            return true;
        }
        if (salt != kSaltsPerForm || !six_digits_fill_) return false;
        const uint64_t form = names.FormOf(salt);
        if (!six_digit_claims_.Full(form)) return false;
        if (std::find(passed_over_.begin(), passed_over_.end(), form) == passed_over_.end())
            passed_over_.push_back(form);
        return true;
    }

    // True when the name of `digits` of a dense form is held, which is now marked as
    // wanted; else it is now held.
    static bool WantOrClaim(Dense& dense, uint32_t digits) {
        if (Dense::Test(dense.taken, digits)) {
            Dense::Set(dense.wanted, digits);
            return true;
        }
        Dense::Set(dense.taken, digits);
        ++dense.held;
        return false;
    }
    // True when the name of `salt` is held, which is now marked as wanted.
    bool Want(const GeneratedNames& names, uint32_t salt, Dense* dense,
              const ClaimTable::Key& key) {
        if (dense != nullptr && salt < kSaltsPerForm) {
            const uint32_t digits = names.Digits(salt);
            if (!Dense::Test(dense->taken, digits)) return false;
            Dense::Set(dense->wanted, digits);
            return true;
        }
        return others_.Want(key).has_value();
    }
    // Entry `index` claims the name of `salt`, which nobody holds.
    void Claim(const GeneratedNames& names, uint32_t salt, Dense* dense, const ClaimTable::Key& key,
               uint32_t index) {
        if (dense != nullptr && salt < kSaltsPerForm) {
            Dense::Set(dense->taken, names.Digits(salt));
            ++dense->held;
            return;
        }
        others_.Claim(key, index);
        if (six_digits_fill_ && salt >= kSaltsPerForm && salt < 2 * kSaltsPerForm)
            ++six_digit_claims_[names.FormOf(salt)];
    }

    // Whether another entry wanted the name of `salt` that an entry of the dense form
    // `dense` claimed.
    static bool DenseWanted(const Dense& dense, const GeneratedNames& names, uint32_t salt) {
        return dense.passed_over || Dense::Test(dense.wanted, names.Digits(salt));
    }
    // Calls `visit` with each holder of a name of the hash table another entry wanted.
    template <class Visit>
    void ForEachWantedOther(Visit visit) const {
        others_.ForEachHeld([&](uint32_t holder, std::string_view name, bool wanted) {
            if (wanted || (!passed_over_.empty() &&
                           std::find(passed_over_.begin(), passed_over_.end(),
                                     GeneratedNames::FormOfName(name)) != passed_over_.end()))
                visit(holder);
        });
    }

private:
    static constexpr uint32_t kMade = UINT32_MAX;
    static constexpr size_t kSixDigitNames = size_t{1} << 24;  // in each six-digit form

    std::vector<Dense> dense_;
    ClaimTable others_;
    // Six-digit forms are counted only when there are entries enough to fill one.
    bool six_digits_fill_ = false;
    FormCounts six_digit_claims_;
    std::vector<uint64_t> passed_over_;  // six-digit forms
};

}  // namespace

// What the parts of AssignShortNames share. The assignment is the one that gives each
// entry, the oldest first, the first free name of its sequence; but only the entries
// that compete for a name need their age for it. An entry of unknown age takes the
// first name of its sequence (its first that is no host name), and keeps it as long as
// no other entry wants that name: the entries that meet another get their age read and
// claim theirs oldest first, around the names of the others. Whenever one of them wants
// the name of an entry of unknown age, that entry's age is read too, and the entries of
// known age claim theirs again. Each round reads ages; none reads them twice.
struct DirView::Claims {
    std::vector<uint32_t> claiming;     // the entries that take generated names, in listing order
    std::vector<GeneratedNames> names;  // by entry number, for those entries
    // The own names of a generated form: the only host names a generated name can equal.
    EntryIndex own_generated;
    // The entries of unknown age that hold their first name, by it, and how many.
    ClaimTable first_names;
    size_t first_held = 0;
    std::vector<uint32_t> aged;  // the entries of known age, the oldest first once sorted
    std::vector<uint32_t> met;   // entries of unknown age met in a collision, no two alike
    std::vector<bool> is_met;    // by entry number
    // More entries met than this, and the directory is crowded: every age is read at
    // once, and the one pass that follows settles every name.
    size_t most_met = 0;
    bool Crowded() const { return met.size() > most_met; }
};

void DirView::ClaimFirstNames(Claims& claims) {
    const auto meet = [&claims](uint32_t index) {
        if (claims.is_met[index]) return;
        claims.is_met[index] = true;
        claims.met.push_back(index);
    };
    const std::vector<uint32_t>& claiming = claims.claiming;
    claims.first_names.Reset(claiming.size());
    for (size_t at = 0; at < claiming.size(); ++at) {
        if (claims.Crowded()) return;
        if (at + kLookAhead < claiming.size()) {
            const GeneratedNames& ahead = claims.names[claiming[at + kLookAhead]];
            claims.first_names.Prefetch(ClaimTable::KeyOf(ahead.Name(0)));
        }
        const uint32_t i = claiming[at];
        if (AgeKnown(i)) {
            claims.aged.push_back(i);
            continue;
        }
        const GeneratedNames& names = claims.names[i];
        for (uint32_t salt = 0;; ++salt) {
            const ShortName candidate = names.Name(salt);
            if (IsOwnName(claims, candidate)) continue;
            const ClaimTable::Key key = ClaimTable::KeyOf(candidate);
            if (const auto held = claims.first_names.Want(key)) {
                entries[*held].contested = true;
                meet(*held);
                meet(i);
            } else {
                entries[i].short_name = candidate;
                claims.first_names.Claim(key, i);
                ++claims.first_held;
            }
            break;
        }
    }
}

bool DirView::IsOwnName(Claims& claims, std::string_view candidate) {
    if (claims.own_generated.empty()) return false;
    const uint32_t* const own =
        claims.own_generated.Find(EntryIndex::Hash(candidate),
                                  [&](uint32_t k) { return entries[k].short_name == candidate; });
    // Were that host name gone, the entry that wants it would take the name.
    if (own != nullptr) entries[*own].contested = true;
    return own != nullptr;
}

// One pass of the entries of known age, the oldest first. Returns false when one of them
// wanted the first name of an entry of unknown age: that entry is in `claims.met`, and
// the pass must run again once its age is read.
bool DirView::ClaimByAge(Claims& claims) {
    const std::vector<uint32_t>& aged = claims.aged;
    // Their names side by side in the order they claim: the entries lie far apart. The
    // salt each claims is kept the same way, and the names are written to the entries
    // after the pass, in the entries' own order.
    std::vector<GeneratedNames> names;
    names.reserve(aged.size());
    for (const uint32_t i : aged) names.push_back(claims.names[i]);
    std::vector<uint32_t> salts(aged.size());
    PassClaims taken(names, ReadAheadForced() ? kForcedDenseEntries : kDenseEntries);
    // Without own names of a generated form and first names held, a name of a dense
    // form is settled by its two bits alone.
    const bool bits_alone = claims.own_generated.empty() && claims.first_held == 0;
    bool settled = true;
    for (size_t at = 0; at < aged.size(); ++at) {
        const GeneratedNames& own = names[at];
        PassClaims::Dense* const dense = taken.DenseOf(own);
        if (at + kLookAhead < aged.size()) {
            const GeneratedNames& ahead = names[at + kLookAhead];
            taken.Prefetch(ahead, taken.DenseOf(ahead));
        }
        uint32_t salt = 0;
        if (bits_alone && dense != nullptr && !taken.PassOver(own, 0, dense)) {
            while (salt < kSaltsPerForm && PassClaims::WantOrClaim(*dense, own.Digits(salt)))
                ++salt;
            if (salt < kSaltsPerForm) {
                salts[at] = salt;
                continue;
            }
        }
        // True when the name of `salt` is free, and now the entry's.
        const auto claim = [&](uint32_t salt, const ShortName& candidate,
                               const ClaimTable::Key& key) {
            if (IsOwnName(claims, candidate)) return false;
            if (claims.first_held != 0) {
                if (const auto first = claims.first_names.Want(key)) {
                    entries[*first].contested = true;
                    if (!claims.is_met[*first]) {
                        claims.is_met[*first] = true;
                        claims.met.push_back(*first);
                    }
                    settled = false;
                    return false;
                }
            }
            if (taken.Want(own, salt, dense, key)) return false;
            salts[at] = salt;
            taken.Claim(own, salt, dense, key, aged[at]);
            return true;
        };
        // The first salt alone, its slot fetched ahead; after it, a few salts at a time,
        // their slots fetched together: an entry whose first name is taken is likely to
        // find the next few taken too.
        constexpr uint32_t kBatch = 4;
        std::array<ShortName, kBatch> candidates;
        std::array<ClaimTable::Key, kBatch> keys;
        for (;;) {
            const bool bounded = salt < 2 * kSaltsPerForm;
            if (bounded && salt % kSaltsPerForm == 0 && taken.PassOver(own, salt, dense)) {
                salt += kSaltsPerForm;
                continue;
            }
            uint32_t batch = salt == 0 ? 1 : kBatch;
            if (bounded) batch = std::min(batch, kSaltsPerForm - salt % kSaltsPerForm);
            const bool fetch = batch > 1 && (dense == nullptr || salt >= kSaltsPerForm);
            for (uint32_t k = 0; k < batch; ++k) {
                candidates[k] = own.Name(salt + k);
                keys[k] = ClaimTable::KeyOf(candidates[k]);
                if (fetch) taken.Prefetch(keys[k]);
            }
            uint32_t k = 0;
            while (k < batch && !claim(salt + k, candidates[k], keys[k])) ++k;
            if (k < batch) break;
            salt += batch;
        }
    }
    // The names, in the order of the entries; the entries of dense forms that another
    // wanted the name of, by its bit.
    std::vector<uint32_t> salt_of(entries.size(), kNoSalt);
    for (size_t at = 0; at < aged.size(); ++at) salt_of[aged[at]] = salts[at];
    for (uint32_t i = 0; i < entries.size(); ++i) {
        const uint32_t salt = salt_of[i];
        if (salt == kNoSalt) continue;
        const GeneratedNames& own = claims.names[i];
        entries[i].short_name = own.Name(salt);
        if (salt >= kSaltsPerForm) continue;
        const PassClaims::Dense* const dense = taken.DenseOf(own);
        if (dense != nullptr && PassClaims::DenseWanted(*dense, own, salt))
            entries[i].contested = true;
    }
    taken.ForEachWantedOther([this](uint32_t holder) { entries[holder].contested = true; });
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
    // The entries of no 8.3 name get their generated names made here too, and counted
    // by form: once their first names show the directory crowded, their ages are read
    // from then on while the listing goes on.
    if (!listed_) listed_ = std::make_unique<Listed>();
    Listed& listed = *listed_;
    for (uint32_t i = claimed_; i < entries.size(); ++i) {
        Entry& entry = entries[i];
        entry.contested = false;
        entry.own_name = false;
        entry.short_name.clear();
        std::optional<std::string> plain = PlainShortNameOfHost(entry.host_name);
        if (!plain) {
            // Made only once an entry needs them: a directory of 8.3 names needs none.
            if (listed.names.size() <= i) listed.names.resize(entries.size());
            listed.names[i] = GeneratedNames(entry.host_name);
            listed.Count(listed.names[i]);
            if (listed.ages) listed.ages->Add(i, entry.host_name);
            continue;
        }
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
    if (listed.ages) {
        listed.ages->HandOver();
        return;
    }
    const bool crowded = ReadAheadForced()
                             ? listed.met > 0
                             : listed.met > static_cast<double>(std::max<size_t>(
                                                kFewestMet, listed.claiming / kMetShare));
    if (!crowded || listed.ages_tried) return;
    listed.ages_tried = true;
    listed.ages = std::make_unique<EarlyAges>(Dir());
    if (!listed.ages->Start()) {
        listed.ages.reset();
        return;
    }
    for (uint32_t i = 0; i < entries.size(); ++i) {
        if (entries[i].short_name.empty()) listed.ages->Add(i, entries[i].host_name);
    }
    listed.ages->HandOver();
}

void DirView::AssignShortNames() {
    ClaimOwnNames();
    const std::unique_ptr<Listed> listed = std::move(listed_);
    if (listed->ages) {
        if (ages_.size() < entries.size()) ages_.resize(entries.size());
        // An age read already (of a case variant) stays the one this assignment uses.
        listed->ages->Finish([this](uint32_t i, const Age& age) {
            if (!ages_[i]) ages_[i] = age;
        });
    }
    Claims claims;
    claims.names = std::move(listed->names);
    for (uint32_t i = 0; i < entries.size(); ++i) {
        Entry& entry = entries[i];
        if (holds_own_[i]) {
            entry.own_name = true;
            if (HasGeneratedForm(entry.short_name)) {
                claims.own_generated.Add(EntryIndex::Hash(entry.short_name), i);
            }
        } else {
            // An 8.3 host name that an older case variant holds: its generated names
            // are made only now.
            if (!entry.short_name.empty()) {
                if (claims.names.size() <= i) claims.names.resize(entries.size());
                claims.names[i] = GeneratedNames(entry.host_name);
                listed->Count(claims.names[i]);
            }
            entry.short_name.clear();
            claims.claiming.push_back(i);
        }
    }
    own_names_ = EntryIndex{};
    holds_own_ = {};
    claimed_ = 0;
    if (claims.claiming.empty()) return;
    claims.names.resize(entries.size());
    claims.is_met.resize(entries.size());
    // Reading a few ages costs less than reading all of them, until the entries that
    // meet another are many. The test suites' second run takes every directory with a
    // collision for a crowded one, so that both ways are tried on small directories.
    claims.most_met =
        ReadAheadForced() ? 0 : std::max<size_t>(kFewestMet, claims.claiming.size() / kMetShare);
    // Where the first names alone make the directory crowded, the entries' ages are all
    // read at once, with no first pass to find that out.
    bool crowded = !ReadAheadForced() && listed->met > static_cast<double>(claims.most_met);
    if (!crowded) ClaimFirstNames(claims);
    for (;; crowded = false) {
        // A cancelled scan is not kept: its names need not be finished.
        if (CancelRequested()) return;
        if (crowded || claims.Crowded()) {
            claims.met.clear();
            for (const uint32_t i : claims.claiming) {
                entries[i].short_name.clear();
                if (!AgeKnown(i)) claims.met.push_back(i);
            }
            claims.first_names = ClaimTable{};
            claims.first_held = 0;
            claims.aged = claims.claiming;
        } else {
            for (const uint32_t i : claims.met) {
                if (entries[i].short_name.empty()) continue;
                claims.first_names.Release(ClaimTable::KeyOf(entries[i].short_name));
                --claims.first_held;
                entries[i].short_name.clear();
            }
            claims.aged.insert(claims.aged.end(), claims.met.begin(), claims.met.end());
        }
        ReadAges(claims.met);
        claims.met.clear();
        SortByAge(claims.aged);
        if (ClaimByAge(claims)) break;
    }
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
    const GeneratedNames generated(host_name);
    for (uint32_t salt = 0; name.empty() && !stale; ++salt) {
        const ShortName candidate = generated.Name(salt);
        const uint32_t* const held = ShortSlot(candidate);
        if (held == nullptr) {
            name = candidate;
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
    // The held descriptor itself is read, its position set back to the first entry.
    Result<ViewPtr> scanned = Scan(location, st, listener);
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
    if (view->stale || !StatFd(view->Dir(), &st)) {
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
