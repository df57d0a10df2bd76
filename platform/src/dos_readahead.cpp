// Read-ahead of entry attributes: a few threads take chunks of the entries in search
// order, so they stay just ahead of the search that hands them out.
#include "platform/src/dos_readahead.h"

#include <algorithm>

#include "platform/src/dos_threads.h"

namespace ombrel::dos {
namespace {

constexpr size_t kChunk = 256;
constexpr unsigned kMostWorkers = 8;

std::atomic<bool> g_forced = false;

// Half the cores, and no more threads than there are chunks to read.
unsigned WorkerCount(size_t entries) {
    const unsigned cores = std::thread::hardware_concurrency();
    const auto chunks =
        static_cast<unsigned>(std::min<size_t>((entries + kChunk - 1) / kChunk, kMostWorkers));
    return std::clamp(std::min(cores / 2, chunks), 1u, kMostWorkers);
}


}  // namespace

void ForceReadAhead(bool force) {
    g_forced = force;
}

bool ReadAheadForced() {
    return ReadAheadAlways() || g_forced;
}

std::unique_ptr<ReadAhead> ReadAhead::Start(const DirView& view, std::vector<uint32_t> entries) {
    std::unique_ptr<ReadAhead> ahead(new ReadAhead);
    ahead->dir_.reset(::fcntl(view.dir.get(), F_DUPFD_CLOEXEC, 0));
    if (!ahead->dir_.valid()) return nullptr;
    ahead->watch_ = DirectoryWatch::Start(ahead->dir_.get());
    if (ahead->watch_ == nullptr) return nullptr;
    // The names are copied: the view's entries may grow (and move) while the threads run.
    ahead->name_at_.reserve(entries.size());
    for (const uint32_t index : entries) {
        ahead->name_at_.push_back(static_cast<uint32_t>(ahead->names_.size()));
        ahead->names_ += view.entries[index].host_name;
        ahead->names_ += '\0';
    }
    ahead->entries_ = std::move(entries);
    ahead->facts_.resize(ahead->entries_.size());
    ahead->states_ = std::make_unique<std::atomic<uint8_t>[]>(ahead->entries_.size());
    const unsigned workers = WorkerCount(ahead->entries_.size());
    const SignalsBlocked blocked;
    try {
        for (unsigned i = 0; i < workers; ++i)
            ahead->workers_.emplace_back([p = ahead.get()] { p->Work(); });
    } catch (const std::system_error&) {
        if (ahead->workers_.empty()) return nullptr;
    }
    return ahead;
}

ReadAhead::~ReadAhead() {
    Stop();
}

void ReadAhead::Stop() {
    stop_ = true;
    workers_.clear();  // joins
}

void ReadAhead::Work() {
    while (!stop_) {
        const size_t begin = next_.fetch_add(kChunk);
        if (begin >= entries_.size()) return;
        const size_t end = std::min(entries_.size(), begin + kChunk);
        for (size_t at = begin; at < end && !stop_; ++at) {
            uint8_t pending = kPending;
            if (!states_[at].compare_exchange_strong(pending, kBusy)) continue;
            Read(at);
            states_[at].store(kDone, std::memory_order_release);
        }
    }
}

void ReadAhead::Read(size_t at) {
    const std::string name(names_.data() + name_at_[at]);
    struct statx st {};
    const std::optional<EntryInfo> info = InspectRealEntry(dir_.get(), name, &st);
    Fact& fact = facts_[at];
    if (!info) {
        // Gone, or no longer a file or directory; a status that could not be read at
        // all is read again by the search itself.
        fact.outcome = st.stx_mask != 0 ? kGone : kReadItself;
        return;
    }
    // A directory's own time moves with what happens inside it, out of the watch's
    // sight, and a file with other links may change through another directory.
    if (info->is_directory || st.stx_nlink > 1) return;  // kReadItself
    fact.size = info->size;
    fact.modified_seconds = info->modified_seconds;
    fact.attributes = info->attributes;
    fact.is_directory = info->is_directory;
    fact.outcome = kShown;
}

std::optional<std::optional<EntryInfo>> ReadAhead::Take(uint32_t index) {
    // No news now means nothing changed since the watch was set, before the first read.
    if (!changed_ && watch_->Changed()) changed_ = true;
    if (changed_) {
        if (!workers_.empty()) Stop();
        return std::nullopt;
    }
    const auto found = std::lower_bound(entries_.begin(), entries_.end(), index);
    if (found == entries_.end() || *found != index) return std::nullopt;
    const auto at = static_cast<size_t>(found - entries_.begin());
    uint8_t state = states_[at].load(std::memory_order_acquire);
    if (state == kPending && states_[at].compare_exchange_strong(state, kBusy)) {
        return std::nullopt;  // no thread has reached it yet: the search reads it itself
    }
    if (state != kDone) return std::nullopt;
    const Fact& fact = facts_[at];
    if (fact.outcome == kReadItself) return std::nullopt;
    if (fact.outcome == kGone) return std::optional<EntryInfo>{};
    EntryInfo info;
    info.size = fact.size;
    info.modified_seconds = fact.modified_seconds;
    info.attributes = fact.attributes;
    info.is_directory = fact.is_directory;
    return std::optional<EntryInfo>{info};
}

}  // namespace ombrel::dos
