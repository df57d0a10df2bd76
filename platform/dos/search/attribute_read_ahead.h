// The attribute read-ahead: a long directory search has the attributes of its entries
// read by a few threads ahead of it, so that its own thread does not wait on a status
// and an attribute read per entry.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/api/api.h"
#include "platform/dos/core.h"
#include "platform/dos/files/attrib.h"
#include "platform/dos/names/dirview.h"
#include "platform/dos/threads.h"
#include "platform/dos/watch/watches.h"

namespace ombrel::dos {

// What is read ahead may be handed out only while the directory has not changed since:
// a watch on it (set before the first read) tells of every entry created, deleted,
// renamed, written or given new attributes in it, and any such news drops everything
// read ahead. Entries with more than one link may change through another directory,
// and symlinks resolve elsewhere: those are never taken from here.
//
// The threads: one per chunk of entries handed over, up to WorkerCount; each ends when
// no chunk is left, and the search's thread joins them at its next Take after the last
// one ended, or when the read-ahead goes. A search left unfinished has them joined at
// the next FindFirst once they ended (JoinIfDone).
class AttributeReadAhead {
    struct Made {  // only Open makes one
        explicit Made() = default;
    };

public:
    explicit AttributeReadAhead(Made);
    // Reads `entries` (numbers into `view.entries`, ascending) ahead; nullptr when the
    // directory cannot be watched or no thread can start.
    static std::unique_ptr<AttributeReadAhead> Start(const DirView& view,
                                                     std::vector<uint32_t> entries);
    // The same for a view still being scanned from directory `dir`: the entries come
    // through Add as the scan finds them (the threads read them meanwhile), the last
    // followed by Close. Nothing is taken before Close.
    static std::unique_ptr<AttributeReadAhead> Open(int dir);
    void Add(uint32_t index, std::string_view host_name);  // ascending indexes
    void Close();
    ~AttributeReadAhead();
    AttributeReadAhead(const AttributeReadAhead&) = delete;
    AttributeReadAhead& operator=(const AttributeReadAhead&) = delete;

    // What InspectEntry would give for entry `index` now, when it was read ahead and may
    // still be handed out; nullopt when the caller must read it itself.
    std::optional<std::optional<EntryInfo>> Take(uint32_t index);
    // Joins the threads when every one has ended; true when none is left. On the
    // search's thread.
    bool JoinIfDone();

private:
    enum State : uint8_t { kPending, kBusy, kDone };
    enum Outcome : uint8_t { kGone, kShown, kReadItself };
    struct Fact {
        uint64_t size = 0;
        int64_t modified_seconds = 0;
        uint8_t attributes = 0;
        bool is_directory = false;
        Outcome outcome = kReadItself;
    };
    static constexpr size_t kChunk = 256;
    // The threads' unit of work. A chunk never moves once made; its entries are filled
    // before the threads may take it.
    struct Chunk {
        uint32_t count = 0;
        std::array<uint32_t, kChunk> entry;    // entry numbers of the view
        std::array<uint32_t, kChunk> name_at;  // where each host name starts in names
        std::string names;                     // the host names, each ended by a NUL
        std::array<Fact, kChunk> facts;
        std::array<std::atomic<uint8_t>, kChunk> states{};
    };

    // One more thread, while there are fewer than the chunks handed over allow.
    void AddWorker(size_t chunks);
    void Work();
    // The next chunk to read, or nullptr when there is none and will be none.
    Chunk* NextChunk();
    void Read(int dir, Chunk& chunk, size_t at);
    void Stop();

    UniqueFd dir_;
    std::unique_ptr<DirectoryWatch> watch_;
    // Made and filled by the search's thread; the threads look at them under mutex_.
    std::vector<std::unique_ptr<Chunk>> chunks_;
    std::mutex mutex_;
    std::condition_variable news_;       // a chunk handed over, or the end
    std::condition_variable watch_set_;  // the watch is set, or failed
    size_t handed_ = 0;                  // chunks the threads may take
    size_t taken_ = 0;                   // chunks a thread took
    bool closed_ = false;                // no more chunks
    bool watch_claimed_ = false;         // a thread is setting the watch
    bool watching_ = false;              // the watch is set: reading may begin
    bool watch_failed_ = false;          // nothing read here may be handed out
    std::atomic<bool> stop_{false};
    // Set once the watch is: before it, nothing was read and the watch is not asked.
    std::atomic<bool> watch_ready_{false};
    std::atomic<unsigned> running_{0};  // threads that have not ended
    // Only for the search's thread: where the last Take found its entry.
    size_t take_chunk_ = 0;
    size_t take_at_ = 0;
    bool changed_ = false;  // the watch told of a change: nothing more is taken from here
    std::vector<std::jthread> workers_;  // only the search's thread starts and joins them
};

// How many attribute read-aheads are alive in the process, for tests.
OMBPLAT_TESTING size_t AttributeReadAheadsAlive();

// Directories of at least this many entries to be inspected are read ahead.
constexpr size_t kReadAheadEntries = 1024;

}  // namespace ombrel::dos
