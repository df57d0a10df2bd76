// Read-ahead of entry attributes: a few threads take chunks of the entries in search
// order, so they stay just ahead of the search that hands them out.
#include "platform/dos/search/readahead.h"

#include <algorithm>

namespace ombrel::dos {
namespace {

constexpr unsigned kMostWorkers = 10;
// Each read-ahead holds a watch, a ring and its facts for as long as its search may go
// on, and abandoned searches keep their slots: beyond this many the searches read for
// themselves, so that the process (and the user's inotify instances) are not used up.
constexpr int kMostLive = 32;
std::atomic<int> g_live = 0;

// Two thirds of the cores, and no more threads than there are chunks to read.
unsigned WorkerCount(size_t chunks) {
    const unsigned cores = std::thread::hardware_concurrency();
    const auto most = static_cast<unsigned>(std::min<size_t>(chunks, kMostWorkers));
    return std::clamp(std::min(cores * 2 / 3, most), 1u, kMostWorkers);
}

}  // namespace

int LiveReadAheads() {
    return g_live.load();
}

std::unique_ptr<ReadAhead> ReadAhead::Start(const DirView& view, std::vector<uint32_t> entries) {
    std::unique_ptr<ReadAhead> ahead = Open(view.dir.get(), entries.size());
    if (ahead == nullptr) return nullptr;
    for (const uint32_t index : entries) ahead->Add(index, view.entries[index].host_name);
    ahead->Close();
    return ahead;
}

std::unique_ptr<ReadAhead> ReadAhead::Open(int dir, size_t expected_entries) {
    if (g_live.load() >= kMostLive) return nullptr;
    auto ahead = std::make_unique<ReadAhead>(Made{});
    ahead->dir_.reset(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
    if (!ahead->dir_.valid()) return nullptr;
    // The watch itself is set by the first thread, while this one goes on scanning.
    ahead->watch_ = DirectoryWatch::Prepare();
    if (ahead->watch_ == nullptr) return nullptr;
    const unsigned workers =
        WorkerCount(expected_entries / kChunk + (expected_entries % kChunk != 0));
    const SignalsBlocked blocked;
    try {
        for (unsigned i = 0; i < workers; ++i)
            ahead->workers_.emplace_back([p = ahead.get()] { p->Work(); });
    } catch (const std::system_error&) {
        if (ahead->workers_.empty()) return nullptr;
    }
    return ahead;
}

void ReadAhead::Add(uint32_t index, std::string_view host_name) {
    if (chunks_.empty() || chunks_.back()->count == kChunk) {
        auto chunk = std::make_unique<Chunk>();
        chunk->names.reserve(kChunk * 16);
        const std::scoped_lock lock(mutex_);
        // The full chunk before it goes to the threads.
        if (!chunks_.empty()) {
            handed_ = chunks_.size();
            news_.notify_one();
        }
        chunks_.push_back(std::move(chunk));
    }
    Chunk& chunk = *chunks_.back();
    chunk.entry[chunk.count] = index;
    chunk.name_at[chunk.count] = static_cast<uint32_t>(chunk.names.size());
    chunk.names += host_name;
    chunk.names += '\0';
    ++chunk.count;
}

void ReadAhead::Close() {
    const std::scoped_lock lock(mutex_);
    handed_ = chunks_.size();
    closed_ = true;
    news_.notify_all();
}

ReadAhead::ReadAhead(Made) {
    g_live.fetch_add(1);
}

ReadAhead::~ReadAhead() {
    Stop();
    g_live.fetch_sub(1);
}

void ReadAhead::Stop() {
    {
        const std::scoped_lock lock(mutex_);
        stop_ = true;
        news_.notify_all();
        watch_set_.notify_all();
    }
    workers_.clear();  // joins
}

ReadAhead::Chunk* ReadAhead::NextChunk() {
    std::unique_lock lock(mutex_);
    news_.wait(lock, [&] { return stop_ || taken_ < handed_ || closed_; });
    if (stop_ || taken_ == handed_ || watch_failed_) return nullptr;
    return chunks_[taken_++].get();
}

void ReadAhead::Work() {
    {
        std::unique_lock lock(mutex_);
        if (!watch_claimed_) {
            // The first thread sets the watch; the others wait for it. Nothing is read
            // before it is set, so that every change after a read shows.
            watch_claimed_ = true;
            lock.unlock();
            const bool set = watch_->Watch(dir_.get());
            lock.lock();
            watching_ = set;
            watch_failed_ = !set;
            watch_set_.notify_all();
        }
        watch_set_.wait(lock, [&] { return stop_ || watching_ || watch_failed_; });
        if (stop_ || watch_failed_) return;
    }
    // A descriptor of its own: the threads would otherwise all count references on the
    // one open directory, a cache line they pass back and forth for every call.
    const UniqueFd own(::openat(dir_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int dir = own.valid() ? own.get() : dir_.get();
    while (!stop_) {
        Chunk* const chunk = NextChunk();
        if (chunk == nullptr) return;
        for (size_t at = 0; at < chunk->count && !stop_; ++at) {
            uint8_t pending = kPending;
            if (!chunk->states[at].compare_exchange_strong(pending, kBusy)) continue;
            Read(dir, *chunk, at);
            chunk->states[at].store(kDone, std::memory_order_release);
        }
    }
}

void ReadAhead::Read(int dir, Chunk& chunk, size_t at) {
    const std::string name(chunk.names.data() + chunk.name_at[at]);
    struct statx st {};
    const std::optional<EntryInfo> info = InspectRealEntry(dir, name, &st);
    Fact& fact = chunk.facts[at];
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
    // The list of chunks is this thread's own, and complete once closed. A fact is
    // done only when it was read after the watch was set.
    if (!closed_) return std::nullopt;
    // No news now means nothing changed since the watch was set, before the first read.
    if (!changed_ && watch_->Changed()) changed_ = true;
    if (changed_) {
        if (!workers_.empty()) Stop();
        return std::nullopt;
    }
    // Searches ask in ascending order: the entry is at or just after the last one found.
    if (take_chunk_ >= chunks_.size() || chunks_[take_chunk_]->entry[0] > index) {
        take_chunk_ = 0;
        take_at_ = 0;
    }
    for (; take_chunk_ < chunks_.size(); ++take_chunk_, take_at_ = 0) {
        const Chunk& chunk = *chunks_[take_chunk_];
        if (chunk.entry[chunk.count - 1] < index) continue;
        const auto begin = chunk.entry.begin() + static_cast<ptrdiff_t>(take_at_);
        const auto found = std::lower_bound(begin, chunk.entry.begin() + chunk.count, index);
        take_at_ = static_cast<size_t>(found - chunk.entry.begin());
        break;
    }
    if (take_chunk_ == chunks_.size()) return std::nullopt;
    Chunk& chunk = *chunks_[take_chunk_];
    const size_t at = take_at_;
    if (chunk.entry[at] != index) return std::nullopt;
    uint8_t state = chunk.states[at].load(std::memory_order_acquire);
    if (state == kPending && chunk.states[at].compare_exchange_strong(state, kBusy)) {
        return std::nullopt;  // no thread has reached it yet: the search reads it itself
    }
    if (state != kDone) return std::nullopt;
    const Fact& fact = chunk.facts[at];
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
