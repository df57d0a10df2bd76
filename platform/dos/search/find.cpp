// FindFirst / FindNext. The caller's record holds only a slot number, the slot's
// generation and a position; the slot holds a snapshot of the directory view. Slots are
// few and fixed, so abandoned searches cost nothing beyond their slot.

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/api/dos.h"
#include "platform/dos/cancel.h"
#include "platform/dos/files/attrib.h"
#include "platform/dos/files/entry_point.h"
#include "platform/dos/names/names.h"
#include "platform/dos/paths/paths.h"
#include "platform/dos/search/attribute_read_ahead.h"
#include "platform/dos/search/searches.h"
#include "platform/dos/text/charset.h"

namespace ombrel::dos {
namespace {

constexpr uint8_t kMagic = 0xD5;
constexpr uint16_t kNoSlot = 0xFFFF;
constexpr uint32_t kDotPosition = 0;
constexpr uint32_t kDotDotPosition = 1;
constexpr uint32_t kFirstEntryPosition = 2;

// Layout of FindRecord::reserved.
struct SearchState {
    uint16_t slot = kNoSlot;
    uint32_t generation = 0;
    uint32_t position = 0;
    uint64_t size = 0;
};
constexpr size_t kSlotAt = 1, kGenerationAt = 3, kPositionAt = 7, kSizeHighAt = 11, kSizeLowAt = 15;
// 1 while the record's attributes wait for FindRecordAttributes.
constexpr size_t kDeferredAt = 19;

template <class T>
void Put(uint8_t* reserved, size_t at, T value) {
    std::memcpy(reserved + at, &value, sizeof value);
}
template <class T>
T Get(const uint8_t* reserved, size_t at) {
    T value;
    std::memcpy(&value, reserved + at, sizeof value);
    return value;
}

void WriteState(FindRecord* record, const SearchState& state) {
    std::memset(record->reserved, 0, sizeof record->reserved);
    record->reserved[0] = kMagic;
    Put(record->reserved, kSlotAt, state.slot);
    Put(record->reserved, kGenerationAt, state.generation);
    Put(record->reserved, kPositionAt, state.position);
    Put(record->reserved, kSizeHighAt, static_cast<uint32_t>(state.size >> 32));
    Put(record->reserved, kSizeLowAt, static_cast<uint32_t>(state.size));
}

std::optional<SearchState> ReadState(const FindRecord* record) {
    if (record->reserved[0] != kMagic) return std::nullopt;
    SearchState state;
    state.slot = Get<uint16_t>(record->reserved, kSlotAt);
    state.generation = Get<uint32_t>(record->reserved, kGenerationAt);
    state.position = Get<uint32_t>(record->reserved, kPositionAt);
    state.size = (uint64_t{Get<uint32_t>(record->reserved, kSizeHighAt)} << 32) |
                 Get<uint32_t>(record->reserved, kSizeLowAt);
    return state;
}

void PutName(FindRecord* record, std::string_view name) {
    const size_t length = std::min(name.size(), sizeof record->name - 1);
    std::memcpy(record->name, name.data(), length);
    record->name[length] = '\0';
}

void FillRecord(FindRecord* record, const EntryInfo& info, std::string_view name,
                SearchState state) {
    state.size = info.size;
    WriteState(record, state);
    record->attributes = info.attributes;
    uint16_t date = 0;
    uint16_t time = 0;
    PackDosDateTime(info.modified_seconds, &date, &time);
    record->date = date;
    record->time = time;
    record->size = info.size >= 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(info.size);
    PutName(record, name);
}

bool Admits(uint8_t entry_attributes, uint16_t search_attributes) {
    return (entry_attributes & (_A_HIDDEN | _A_SYSTEM | _A_SUBDIR) & ~search_attributes) == 0;
}

EntryInfo KindOnly(const Entry& entry) {
    EntryInfo info;
    info.is_directory = entry.kind == EntryKind::kDirectory;
    info.attributes = info.is_directory ? _A_SUBDIR : 0;
    return info;
}

// Whether a search with `attributes` may show an entry of this kind and host name.
bool KindMayShow(const Entry& entry, uint16_t attributes) {
    if (entry.kind == EntryKind::kDirectory && (attributes & _A_SUBDIR) == 0) return false;
    return entry.host_name.front() != '.' || (attributes & _A_HIDDEN) != 0;
}

bool MatchesEverything(const FcbName& pattern) {
    return std::all_of(pattern.begin(), pattern.end(), [](char c) { return c == '?'; });
}

// Whether a search for `pattern` may show `entry`, by what the view knows of it. A
// pattern of "*.*" matches every name without a look at it.
bool MayShow(const Entry& entry, const FcbName& pattern, uint16_t attributes) {
    if (entry.removed) return false;
    if (!MatchesEverything(pattern) && !FcbMatches(pattern, FcbForm(entry.short_name))) return false;
    return KindMayShow(entry, attributes);
}

// What a search for `pattern` shows of `entry` (number `index` of the view), or nullopt
// when the entry does not match or the attributes keep it out. The cheap tests come
// before the stat; `ahead`, when given, may have read the entry already.
std::optional<EntryInfo> Shown(const DirView& view, const Entry& entry, const FcbName& pattern,
                               uint16_t attributes, AttributeReadAhead* ahead = nullptr,
                               uint32_t index = 0) {
    if (!MayShow(entry, pattern, attributes)) return std::nullopt;
    if (attributes & FIND_ATTRIBUTES_ON_DEMAND) return KindOnly(entry);
    std::optional<std::optional<EntryInfo>> read;
    if (ahead != nullptr) read = ahead->Take(index);
    auto info = read ? *read : InspectEntry(view, entry);
    if (!info || !Admits(info->attributes, attributes)) return std::nullopt;
    return info;
}

// The attribute read-aheads whose threads may still run, so that the threads of a
// search left unfinished are joined once they end, at the next FindFirst.
std::vector<std::weak_ptr<AttributeReadAhead>> g_with_threads;

void JoinEndedThreads() {
    std::erase_if(g_with_threads, [](const std::weak_ptr<AttributeReadAhead>& weak) {
        const std::shared_ptr<AttributeReadAhead> ahead = weak.lock();
        return ahead == nullptr || ahead->JoinIfDone();
    });
}

// A long search that reads attributes gets them read ahead by a few threads.
void StartReadAhead(SearchSlot& slot) {
    if ((slot.attributes & FIND_ATTRIBUTES_ON_DEMAND) != 0) return;
    if (slot.snapshot_count < kReadAheadEntries && !ReadAheadForced()) return;
    std::vector<uint32_t> wanted;
    for (uint32_t i = 0; i < slot.snapshot_count; ++i) {
        const Entry& entry = slot.view->entries[i];
        if (!entry.via_link && MayShow(entry, slot.pattern, slot.attributes)) wanted.push_back(i);
    }
    if (wanted.size() < kReadAheadEntries && !ReadAheadForced()) return;
    slot.ahead = AttributeReadAhead::Start(*slot.view, std::move(wanted));
}

// A tree walk's search (names and kinds alone, directories included) has the
// subdirectories it shows listed ahead, when there are several to go into.
void StartListingAhead(const SearchSlot& slot) {
    constexpr uint16_t kWalk = _A_SUBDIR | FIND_ATTRIBUTES_ON_DEMAND;
    if ((slot.attributes & kWalk) != kWalk) return;
    std::vector<std::string> names;
    for (uint32_t i = 0; i < slot.snapshot_count; ++i) {
        const Entry& entry = slot.view->entries[i];
        if (entry.kind == EntryKind::kDirectory && !entry.via_link &&
            MayShow(entry, slot.pattern, slot.attributes)) {
            names.push_back(entry.host_name);
        }
    }
    if (names.size() >= 2) ListAhead(slot.dir.Fd(), slot.dir.AheadKey(), std::move(names));
}

// The scan feed: a search that reads the attributes of every entry it shows (its
// pattern matches any name) hands the entries to its attribute read-ahead as the scan
// of its directory finds them, once enough came to be worth the threads.
class ScanFeed final : public ScanListener {
public:
    explicit ScanFeed(uint16_t attributes) : attributes_(attributes) {}

    // A directory whose size promises enough entries has its read-ahead from the first
    // entry on.
    void Started(const DirView& view, size_t entries_expected) override {
        if (entries_expected >= kReadAheadEntries) Open(view);
    }

    void Found(const DirView& view, uint32_t index) override {
        const Entry& entry = view.entries[index];
        if (given_up_ || entry.via_link || !KindMayShow(entry, attributes_)) return;
        if (ahead_ != nullptr) {
            ahead_->Add(index, entry.host_name);
            return;
        }
        waiting_.push_back(index);
        if (waiting_.size() >= kReadAheadEntries || ReadAheadForced()) Open(view);
    }
    void Finished(const DirView&) override {
        if (ahead_ != nullptr) ahead_->Close();
        finished_ = true;
    }

    bool finished() const { return finished_; }
    std::unique_ptr<AttributeReadAhead> TakeReadAhead() { return std::move(ahead_); }

private:
    void Open(const DirView& view) {
        ahead_ = AttributeReadAhead::Open(view.Dir());
        given_up_ = ahead_ == nullptr;
        for (const uint32_t i : waiting_) {
            if (ahead_ != nullptr) ahead_->Add(i, view.entries[i].host_name);
        }
        waiting_ = {};
    }

    uint16_t attributes_;
    std::vector<uint32_t> waiting_;  // entries found before there were enough
    std::unique_ptr<AttributeReadAhead> ahead_;
    bool given_up_ = false;
    bool finished_ = false;
};

// A record of a search with FIND_ATTRIBUTES_ON_DEMAND: the name and the directory bit.
void FillNameAndKind(FindRecord* record, const EntryInfo& info, std::string_view name,
                     SearchState state) {
    WriteState(record, state);
    record->reserved[kDeferredAt] = 1;
    record->attributes = info.attributes & _A_SUBDIR;
    record->time = 0;
    record->date = 0;
    record->size = 0;
    PutName(record, name);
}

// Continues slot `index` from `position`: 0 if an entry was put into the record.
int16_t Advance(uint16_t index, uint32_t position, FindRecord* record) {
    SearchSlot& slot = SlotAt(index);
    const bool dots = !slot.dir.IsRoot() && (slot.attributes & _A_SUBDIR) != 0;
    const bool deferred = (slot.attributes & FIND_ATTRIBUTES_ON_DEMAND) != 0;
    // Only reading attributes needs the directory's path; names alone do not.
    while (position < kFirstEntryPosition + slot.snapshot_count) {
        const uint32_t here = position++;
        const SearchState state{index, slot.generation, position, 0};
        if (here == kDotPosition || here == kDotDotPosition) {
            const char* name = here == kDotPosition ? "." : "..";
            if (!dots || !FcbMatches(slot.pattern, FcbForm(name))) continue;
            const auto info =
                deferred ? std::optional{EntryInfo{}}
                         : InspectDirectory(here == kDotPosition ? slot.dir : slot.dir.Parent());
            if (!info) continue;
            EntryInfo shown = *info;
            shown.attributes = _A_SUBDIR;
            (deferred ? FillNameAndKind : FillRecord)(record, shown, name, state);
            return 0;
        }
        const uint32_t number = here - kFirstEntryPosition;
        const Entry& entry = slot.view->entries[number];
        const auto info =
            Shown(*slot.view, entry, slot.pattern, slot.attributes, slot.ahead.get(), number);
        if (!info) continue;
        (deferred ? FillNameAndKind : FillRecord)(record, *info, entry.short_name, state);
        return 0;
    }
    ReleaseSlot(index);
    return DOSERR_NO_MORE_FILES;
}

std::string LabelAsName(std::string_view label) {
    const std::string name = UpperCp1252(label);
    if (name.size() <= 8) return name;
    return name.substr(0, 8) + "." + name.substr(8);
}

int16_t FindLabel(const Location& dir, FindRecord* record) {
    const std::string& label = dir.mount->label;
    if (!dir.IsRoot() || label.empty()) return DOSERR_FILE_NOT_FOUND;
    EntryInfo info;
    if (const auto root = InspectDirectory(dir)) info.modified_seconds = root->modified_seconds;
    info.attributes = _A_VOLID;
    FillRecord(record, info, LabelAsName(label), SearchState{});
    return 0;
}

// A last component without wildcards names one entry, looked up like a path component:
// by its 8.3 name or its whole host name, never by an 8.3 cut of a longer name.
int16_t FindOne(const Location& dir, ViewPtr view, std::string_view name, uint16_t attributes,
                FindRecord* record) {
    name = DosComponent(name);
    if (name.empty()) return DOSERR_FILE_NOT_FOUND;
    if (name == "." || name == "..") {
        if (dir.IsRoot() || (attributes & _A_SUBDIR) == 0) return DOSERR_FILE_NOT_FOUND;
        const auto info = InspectDirectory(name == "." ? dir : dir.Parent());
        if (!info) return DOSERR_FILE_NOT_FOUND;
        EntryInfo shown = *info;
        shown.attributes = _A_SUBDIR;
        FillRecord(record, shown, name, SearchState{});
        return 0;
    }
    const auto index = LookupName(view, name);
    if (!index) return DOSERR_FILE_NOT_FOUND;
    const Entry& entry = view->entries[*index];
    const auto info = InspectEntry(*view, entry);
    if (!info || !Admits(info->attributes, attributes)) return DOSERR_FILE_NOT_FOUND;
    FillRecord(record, *info, entry.short_name, SearchState{});
    return 0;
}

int16_t StartSearch(std::string_view pattern, uint16_t attributes, FindRecord* record) {
    std::string_view directory;
    std::string_view last;
    SplitLastComponent(pattern, &directory, &last);
    if (HasWildcards(directory) || last.empty()) return DOSERR_PATH_NOT_FOUND;
    std::optional<struct statx> status;
    SearchOrigin origin;
    const Result<Location> dir = ResolveSearchDirectory(directory, &status, &origin);
    if (!dir.ok()) return DOSERR_PATH_NOT_FOUND;
    if (attributes == _A_VOLID) return FindLabel(dir.value(), record);
    const FcbName fcb_pattern = FcbPattern(last);
    const bool fed = (attributes & FIND_ATTRIBUTES_ON_DEMAND) == 0 && HasWildcards(last) &&
                       MatchesEverything(fcb_pattern);
    JoinEndedThreads();
    ScanFeed feed(attributes);
    Result<ViewPtr> view =
        ViewOf(dir.value(), status ? &*status : nullptr, fed ? &feed : nullptr);
    if (!view.ok()) return DOSERR_PATH_NOT_FOUND;
    // One entry named without wildcards is read in full at once.
    if (!HasWildcards(last)) {
        return FindOne(dir.value(), view.value(), last, attributes & ~FIND_ATTRIBUTES_ON_DEMAND,
                       record);
    }

    const uint16_t index = AllocateSlot(view.value(), dir.value(), std::move(origin));
    SearchSlot& slot = SlotAt(index);
    slot.pattern = fcb_pattern;
    slot.attributes = attributes;
    slot.snapshot_count = static_cast<uint32_t>(slot.view->entries.size());
    // A view that came from the cache had no scan to read ahead beside.
    if (feed.finished()) {
        slot.ahead = feed.TakeReadAhead();
    } else {
        StartReadAhead(slot);
    }
    if (slot.ahead != nullptr) g_with_threads.push_back(slot.ahead);
    StartListingAhead(slot);
    const int16_t result = Advance(index, 0, record);
    return result == DOSERR_NO_MORE_FILES ? DOSERR_FILE_NOT_FOUND : result;
}

int16_t ContinueSearch(FindRecord* record) {
    const std::optional<SearchState> state = ReadState(record);
    if (!state || state->slot >= SlotCount()) return DOSERR_NO_MORE_FILES;
    if (!ResumeSlot(state->slot, state->generation)) return DOSERR_NO_MORE_FILES;
    return Advance(state->slot, state->position, record);
}

// ---- Attributes on demand: the slot still holds the entry the record was filled from.
struct HeldEntry {
    SearchSlot* slot = nullptr;
    SearchState state;
    uint32_t here = 0;  // the position the record was filled from
};

std::optional<HeldEntry> HeldBy(const FindRecord* record) {
    const std::optional<SearchState> state = ReadState(record);
    if (!state || state->slot >= SlotCount() || state->position == 0) return std::nullopt;
    SearchSlot& slot = SlotAt(state->slot);
    if (!slot.busy || slot.generation != state->generation) return std::nullopt;
    const uint32_t here = state->position - 1;
    if (here >= kFirstEntryPosition + slot.snapshot_count) return std::nullopt;
    return HeldEntry{&slot, *state, here};
}

int16_t FillDeferred(FindRecord* record) {
    if (record->reserved[0] == kMagic && record->reserved[kDeferredAt] == 0) return 0;
    const std::optional<HeldEntry> held = HeldBy(record);
    if (!held) return DOSERR_FILE_NOT_FOUND;
    const SearchSlot& slot = *held->slot;
    if (held->here < kFirstEntryPosition) {
        const auto info =
            InspectDirectory(held->here == kDotPosition ? slot.dir : slot.dir.Parent());
        if (!info) return DOSERR_FILE_NOT_FOUND;
        EntryInfo shown = *info;
        shown.attributes = _A_SUBDIR;
        FillRecord(record, shown, held->here == kDotPosition ? "." : "..", held->state);
        return 0;
    }
    const Entry& entry = slot.view->entries[held->here - kFirstEntryPosition];
    if (entry.removed) return DOSERR_FILE_NOT_FOUND;
    const auto info = InspectEntry(*slot.view, entry);
    if (!info || !Admits(info->attributes, slot.attributes)) return DOSERR_FILE_NOT_FOUND;
    FillRecord(record, *info, entry.short_name, held->state);
    return 0;
}

// FindFirst and FindNext return the DOS error itself.
int16_t Report(int16_t result) {
    return ReportStatus(Status{result}, result);
}

}  // namespace

}  // namespace ombrel::dos

using namespace ombrel::dos;

/* FindFirst (INT 21h AH=4Eh) */
int16_t FindFirst(LPCSTR pattern, uint16_t attributes, FindRecord* record) {
    const PathEntry entry;
    if (pattern == nullptr || record == nullptr) return Report(DOSERR_PATH_NOT_FOUND);
    if (CancelRequested()) return Report(DOSERR_NO_MORE_FILES);
    return Report(StartSearch(pattern, attributes, record));
}

/* FindNext (INT 21h AH=4Fh) */
int16_t FindNext(FindRecord* record) {
    const PathEntry entry;
    if (record == nullptr || CancelRequested()) return Report(DOSERR_NO_MORE_FILES);
    return Report(ContinueSearch(record));
}

/* FindRecordSize (our extension) */
uint64_t FindRecordSize(const FindRecord* record) {
    if (record == nullptr) return 0;
    const std::optional<SearchState> state = ReadState(record);
    if (!state || record->size != 0xFFFFFFFFu) return record->size;
    return state->size;
}

/* FindRecordAttributes (our extension) */
int16_t FindRecordAttributes(FindRecord* record) {
    const PathEntry entry;
    if (record == nullptr) return DOSERR_FILE_NOT_FOUND;
    return FillDeferred(record);
}

/* FindRecordViaLink (our extension) */
BOOL FindRecordViaLink(const FindRecord* record) {
    if (record == nullptr) return 0;
    const std::optional<HeldEntry> held = HeldBy(record);
    if (!held || held->here < kFirstEntryPosition) return 0;
    return held->slot->view->entries[held->here - kFirstEntryPosition].via_link ? 1 : 0;
}
