// The process's one inotify instance: a watch per directory, shared by whoever wants
// news of it (the held steps of paths, the attribute read-ahead of searches), and the
// news taken in from its queue, counted per directory.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/api/api.h"
#include "platform/dos/core.h"
#include "platform/dos/watch/poll_ring.h"

namespace ombrel::dos {

// What a watch is for. kNames: entries created, deleted or renamed. kEverything: that,
// and entries written or given new attributes, and the directory itself moved or gone.
// Changes to a directory's own entries do not reach it; nor do changes through other
// links of a file, or to what a symlink points at.
enum class WatchFor : uint8_t { kNames, kEverything };

class OMBPLAT_TESTING Watches {
public:
    // The instance; nullptr when inotify cannot be had. Every user holds it as long as
    // it holds watches in it, so it outlives them, also at the process's exit.
    static std::shared_ptr<Watches> Get();

    explicit Watches(UniqueFd fd);
    ~Watches() = default;
    Watches(const Watches&) = delete;
    Watches& operator=(const Watches&) = delete;

    // The watch of directory `dir` (its inotify number), now also for `what`; -1 when
    // it cannot be had (the user's max_user_watches reached, or in a child of a fork).
    // Any thread. A directory's watch only ever widens, until its last user goes.
    // `news`, when given, gets its NewsOf as it was set, without what is still queued
    // (which may be older than the watch, but may not).
    int Add(int dir, WatchFor what, uint64_t* news = nullptr);
    void Remove(int watch, WatchFor what);

    // Whether news may have come since `news` (what Add gave for `watch`), at the cost of at
    // most one system call, none at all on the thread that first asked when the kernel
    // has the ring; `seen` is the caller's note of what it saw taken in last.
    bool NewsSince(int watch, uint64_t news, uint64_t& seen);
    // Whether NewsSince on this thread asks the ring; the first thread to ask arms it.
    bool Ringing();

    // For the held steps: calls `changed` with the watch and the name of each entry
    // created, deleted or renamed in a directory watched for kNames since the last call.
    // False when some may have been lost (the queue overflowed, or in a child of a fork,
    // which must not take its parent's events): any entry may have changed.
    bool TakeNameChanges(const std::function<void(int watch, std::string_view name)>& changed);

    // Total events taken in; moves with every batch, so it also says news was had.
    uint64_t taken() const { return taken_.load(std::memory_order_acquire); }

private:
    struct Watched {
        uint32_t names = 0;       // users for kNames
        uint32_t everything = 0;  // users for kEverything
        uint64_t news = 0;
    };
    struct NameChange {
        int watch;
        std::string name;
    };

    bool InChild() const;
    // Reads the queue to its end and counts what came. Under mutex_.
    void TakeIn();
    // TakeIn, then the ring armed again when `ringing` (Ringing() on this thread). Under
    // mutex_.
    void TakeInAndRearm(bool ringing);
    bool QueueHasNews() const;

    // Holds the instance's file until after fd_ is closed (members go in the reverse of
    // this order), so that the process's exit does not wait for its release.
    const UniqueFd holder_;
    const UniqueFd fd_;
    const uint32_t forks_at_start_;
    std::mutex mutex_;
    std::unordered_map<int, Watched> watched_;
    uint64_t overflows_ = 0;
    std::atomic<uint64_t> taken_{0};
    // Name changes not yet taken by the held steps; beyond a bound they count as lost.
    std::vector<NameChange> name_changes_;
    bool names_lost_ = false;
    // The ring that tells the thread that armed it of news without a system call.
    PollRing ring_;
    uint64_t ring_owner_ = 0;  // that thread's number
    std::once_flag ring_made_;
};

// A watch of one directory for everything (WatchFor::kEverything) that tells whether
// anything in it changed since it was set, asked once per entry a long search hands out.
class OMBPLAT_TESTING DirectoryWatch {
    struct Made {  // only Prepare makes a watch
        explicit Made() = default;
    };

public:
    explicit DirectoryWatch(Made, std::shared_ptr<Watches> watches)
        : watches_(std::move(watches)) {}
    // Watches directory `dir` from now on; nullptr when it cannot be watched.
    static std::unique_ptr<DirectoryWatch> Start(int dir);
    // The same in two steps: Prepare on the thread that will ask Changed, and Watch on
    // any thread (adding a watch walks the directory's cached entries, so it takes a
    // while in a large one); changes count from the moment Watch returns true. Watch
    // is called once.
    static std::unique_ptr<DirectoryWatch> Prepare();
    bool Watch(int dir);
    ~DirectoryWatch();
    DirectoryWatch(const DirectoryWatch&) = delete;
    DirectoryWatch& operator=(const DirectoryWatch&) = delete;

    // Whether a change was made since Watch, by any call that returned before this one
    // (and now and then when none was). Once it says so, it always does. On one thread
    // at a time.
    bool Changed();

    // Whether Changed on this thread reads the completion ring (no system call) rather
    // than the queue (one system call per question).
    bool Ringing() const { return watches_->Ringing(); }

private:
    std::shared_ptr<Watches> watches_;
    int watch_ = -1;
    uint64_t news_at_start_ = 0;
    uint64_t seen_ = 0;
    bool changed_ = false;
};

// For tests: make the ring unavailable (true), or as usual (false); only a ring not yet
// made is affected.
OMBPLAT_TESTING void ForceWatchWithoutRing(bool force);

}  // namespace ombrel::dos
