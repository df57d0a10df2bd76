// The attribute read-ahead: a few threads take chunks of the entries in search order,
// so they stay just ahead of the search that hands them out.
#include "platform/dos/search/attribute_read_ahead.h"

#include <algorithm>

namespace ombrel::dos {
namespace {

// Each entry costs a worker a status and an attribute read, several times what the
// search's thread spends handing it out, so more threads keep up better; two thirds of
// the cores leave the rest to the search's own thread, the listing thread and whatever
// else runs, and at most ten, so that one search does not take all of a large machine.
constexpr unsigned kMostWorkers = 10;

std::atomic<size_t> g_alive = 0;

unsigned WorkerCount() {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(cores * 2 / 3, 1u, kMostWorkers);
}

}  // namespace

size_t AttributeReadAheadsAlive() {
    return g_alive.load();
}

AttributeReadAhead::AttributeReadAhead(Made) {
    g_alive.fetch_add(1);
}

std::unique_ptr<AttributeReadAhead> AttributeReadAhead::Start(const DirView& view,
                                                              std::vector<uint32_t> entries) {
    std::unique_ptr<AttributeReadAhead> ahead = Open(view.Dir());
    if (ahead == nullptr) return nullptr;
    for (const uint32_t index : entries) ahead->Add(index, view.entries[index].host_name);
    ahead->Close();
    if (ahead->workers_.empty()) return nullptr;
    return ahead;
}

std::unique_ptr<AttributeReadAhead> AttributeReadAhead::Open(int dir) {
    auto ahead = std::make_unique<AttributeReadAhead>(Made{});
    ahead->dir_.reset(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
    if (!ahead->dir_.valid()) return nullptr;
    // The watch itself is set by the first thread, while this one goes on scanning.
    ahead->watch_ = DirectoryWatch::Prepare();
    if (ahead->watch_ == nullptr) return nullptr;
    return ahead;
}

void AttributeReadAhead::AddWorker(size_t chunks) {
    if (workers_.size() >= std::min<size_t>(chunks, WorkerCount())) return;
    running_.fetch_add(1);
    workers_.emplace_back();
    if (!StartHelperThread(workers_.back(), [this] { Work(); })) {
        workers_.pop_back();
        running_.fetch_sub(1);  // the threads there are read on; with none, the search does
    }
}

void AttributeReadAhead::Add(uint32_t index, std::string_view host_name) {
    if (chunks_.empty() || chunks_.back()->count == kChunk) {
        auto chunk = std::make_unique<Chunk>();
        chunk->names.reserve(kChunk * 16);
        size_t handed = 0;
        {
            const std::scoped_lock lock(mutex_);
            // The full chunk before it goes to the threads.
            if (!chunks_.empty()) {
                handed_ = chunks_.size();
                news_.notify_one();
            }
            handed = handed_;
            chunks_.push_back(std::move(chunk));
        }
        if (handed > 0) AddWorker(handed);
    }
    Chunk& chunk = *chunks_.back();
    chunk.entry[chunk.count] = index;
    chunk.name_at[chunk.count] = static_cast<uint32_t>(chunk.names.size());
    chunk.names += host_name;
    chunk.names += '\0';
    ++chunk.count;
}

void AttributeReadAhead::Close() {
    size_t handed = 0;
    {
        const std::scoped_lock lock(mutex_);
        handed_ = chunks_.size();
        handed = handed_;
        closed_ = true;
        news_.notify_all();
    }
    // Threads for the chunks that have none yet.
    while (workers_.size() < std::min<size_t>(handed, WorkerCount())) {
        const size_t before = workers_.size();
        AddWorker(handed);
        if (workers_.size() == before) break;
    }
}

AttributeReadAhead::~AttributeReadAhead() {
    Stop();
    g_alive.fetch_sub(1);
}

void AttributeReadAhead::Stop() {
    {
        const std::scoped_lock lock(mutex_);
        stop_ = true;
        news_.notify_all();
        watch_set_.notify_all();
    }
    workers_.clear();  // joins
}

bool AttributeReadAhead::JoinIfDone() {
    if (running_.load(std::memory_order_acquire) != 0 || !closed_) return workers_.empty();
    workers_.clear();  // they have ended: the joins do not wait
    return true;
}

AttributeReadAhead::Chunk* AttributeReadAhead::NextChunk() {
    std::unique_lock lock(mutex_);
    news_.wait(lock, [&] { return stop_ || taken_ < handed_ || closed_; });
    if (stop_ || taken_ == handed_ || watch_failed_) return nullptr;
    return chunks_[taken_++].get();
}

void AttributeReadAhead::Work() {
    struct Ended {
        std::atomic<unsigned>& running;
        ~Ended() { running.fetch_sub(1, std::memory_order_release); }
    } ended{running_};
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
            watch_ready_.store(set, std::memory_order_release);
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

void AttributeReadAhead::Read(int dir, Chunk& chunk, size_t at) {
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

std::optional<std::optional<EntryInfo>> AttributeReadAhead::Take(uint32_t index) {
    // The list of chunks is this thread's own, and complete once closed. A fact is
    // done only when it was read after the watch was set.
    if (!closed_ || !watch_ready_.load(std::memory_order_acquire)) return std::nullopt;
    // No news now means nothing changed since the watch was set, before the first read.
    if (!changed_ && watch_->Changed()) changed_ = true;
    if (changed_) {
        if (!workers_.empty()) Stop();
        return std::nullopt;
    }
    if (!workers_.empty()) JoinIfDone();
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
