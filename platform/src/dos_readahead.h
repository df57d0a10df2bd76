// Attributes read ahead of a long directory search by a few threads, so that the
// search's own thread does not wait on a status and an attribute read per entry.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/api.h"
#include "platform/src/dos_attrib.h"
#include "platform/src/dos_core.h"
#include "platform/src/dos_dirview.h"
#include "platform/src/dos_watch.h"

namespace ombrel::dos {

// What is read ahead may be handed out only while the directory has not changed since:
// a watch on it (set before the first read) tells of every entry created, deleted,
// renamed, written or given new attributes in it, and any such news drops everything
// read ahead. Entries with more than one link may change through another directory,
// and symlinks resolve elsewhere: those are never taken from here.
class ReadAhead {
public:
    // Reads `entries` (numbers into `view.entries`, ascending) ahead; nullptr when the
    // directory cannot be watched or no thread can start.
    static std::unique_ptr<ReadAhead> Start(const DirView& view, std::vector<uint32_t> entries);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // What InspectEntry would give for entry `index` now, when it was read ahead and may
    // still be handed out; nullopt when the caller must read it itself.
    std::optional<std::optional<EntryInfo>> Take(uint32_t index);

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

    ReadAhead() = default;
    void Work();
    void Read(size_t at);
    void Stop();

    UniqueFd dir_;
    std::unique_ptr<DirectoryWatch> watch_;
    std::vector<uint32_t> entries_;
    std::vector<uint32_t> name_at_;  // where each entry's host name starts in names_
    std::string names_;              // the host names, each ended by a NUL
    std::vector<Fact> facts_;
    std::unique_ptr<std::atomic<uint8_t>[]> states_;
    std::atomic<size_t> next_{0};
    std::atomic<bool> stop_{false};
    bool changed_ = false;  // the watch told of a change: nothing more is taken from here
    std::vector<std::jthread> workers_;
};

// Directories of at least this many entries to be inspected are read ahead.
constexpr size_t kReadAheadEntries = 1024;
// For tests: read ahead however few the entries (true) or as usual (false).
OMBPLAT_TESTING void ForceReadAhead(bool force);
bool ReadAheadForced();

}  // namespace ombrel::dos
