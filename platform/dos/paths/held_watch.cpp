// The watches behind NamesEpoch: the directories that hold live steps, the steps by the
// entry they stand for, and the steps that changes may have broken, kept by epoch.
#include "platform/dos/paths/held_watch.h"

#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dos/core.h"
#include "platform/dos/watch/watches.h"

namespace ombrel::dos {
namespace {

struct EntryKey {
    int watch = -1;
    std::string name;
    bool operator==(const EntryKey&) const = default;
};
struct EntryKeyHash {
    size_t operator()(const EntryKey& key) const {
        return std::hash<std::string>{}(key.name) ^
               (static_cast<size_t>(key.watch) * 0x9E3779B97F4A7C15ull);
    }
};

// A step that may have been broken at `epoch`; null stands for every step (events
// were lost).
struct Broken {
    uint64_t epoch = 0;
    const HeldStep* step = nullptr;
    size_t depth = 0;
};

// Set once the steps' records are gone at exit: steps that go after them have nothing
// to undo.
bool g_records_gone = false;

class HeldWatches {
public:
    HeldWatches() = default;
    ~HeldWatches() { g_records_gone = true; }
    HeldWatches(const HeldWatches&) = delete;
    HeldWatches& operator=(const HeldWatches&) = delete;

    uint64_t Epoch() {
        TakeEvents();
        return epoch_;
    }
    uint64_t EpochSoFar() const { return epoch_; }

    int Note(const HeldStep* step, size_t depth, int parent_fd, std::string_view name) {
        if (!Usable()) return -1;
        const int watch = WatchOf(parent_fd);
        if (watch < 0) return -1;
        ++by_fd_[parent_fd].steps;
        steps_[EntryKey{watch, std::string(name)}].push_back({step, depth});
        return watch;
    }

    void Forget(const HeldStep* step, int watch, int parent_fd, std::string_view name) {
        if (watch < 0 || !Usable()) return;
        const auto steps = steps_.find(EntryKey{watch, std::string(name)});
        if (steps != steps_.end()) {
            std::erase_if(steps->second, [step](const auto& held) { return held.first == step; });
            if (steps->second.empty()) steps_.erase(steps);
        }
        if (const auto by_fd = by_fd_.find(parent_fd);
            by_fd != by_fd_.end() && --by_fd->second.steps == 0) {
            watches_->Remove(by_fd->second.watch, WatchFor::kNames);
            by_fd_.erase(by_fd);
        }
    }

    // Over the changes taken in by the last Epoch().
    bool ForEachBroken(uint64_t since, const std::function<bool(const HeldStep*, size_t)>& broken) {
        if (since == 0 || !Usable()) return false;
        if (since < oldest_kept_) return false;
        for (auto record = broken_.rbegin(); record != broken_.rend(); ++record) {
            if (record->epoch <= since) break;
            if (record->step == nullptr) return false;
            if (broken(record->step, record->depth)) break;
        }
        return true;
    }

private:
    bool Usable() {
        if (!started_) {
            started_ = true;
            watches_ = Watches::Get();
        }
        return watches_ != nullptr;
    }

    // The watch of the directory `fd` holds. A descriptor stays open while steps noted
    // through it live (they hold it, or it is a mount's root), so its number names the
    // same directory until the last of them goes.
    int WatchOf(int fd) {
        if (const auto known = by_fd_.find(fd); known != by_fd_.end()) return known->second.watch;
        const int watch = watches_->Add(fd, WatchFor::kNames);
        if (watch < 0) return -1;
        by_fd_[fd] = ThroughFd{watch, 0};
        return watch;
    }

    void TakeEvents() {
        if (!Usable() || by_fd_.empty()) return;
        bool moved = false;
        const bool whole = watches_->TakeNameChanges([&](int watch, std::string_view name) {
            const auto steps = steps_.find(EntryKey{watch, std::string(name)});
            if (steps == steps_.end()) return;
            for (const auto& [step, depth] : steps->second)
                Note(Broken{epoch_ + 1, step, depth}, &moved);
        });
        if (!whole) Note(Broken{epoch_ + 1, nullptr, 0}, &moved);
        if (moved) ++epoch_;
    }

    void Note(Broken broken, bool* moved) {
        *moved = true;
        broken_.push_back(broken);
        // Old records are let go; a path checked before the oldest kept is checked anew.
        constexpr size_t kMostKept = 4096;
        if (broken_.size() > kMostKept) {
            oldest_kept_ = broken_[kMostKept / 2].epoch;
            broken_.erase(broken_.begin(), broken_.begin() + kMostKept / 2);
        }
    }

    struct ThroughFd {
        int watch = -1;
        size_t steps = 0;  // noted through this descriptor
    };

    bool started_ = false;
    std::shared_ptr<Watches> watches_;
    uint64_t epoch_ = 1;
    uint64_t oldest_kept_ = 0;
    // Two descriptors of one directory share the kernel's watch; each holds it once.
    std::unordered_map<int, ThroughFd> by_fd_;
    std::unordered_map<EntryKey, std::vector<std::pair<const HeldStep*, size_t>>, EntryKeyHash>
        steps_;
    std::deque<Broken> broken_;
};

HeldWatches& TheWatches() {
    static HeldWatches watches;
    return watches;
}

}  // namespace

uint64_t NamesEpoch() {
    return TheWatches().Epoch();
}

uint64_t NamesEpochSoFar() {
    return TheWatches().EpochSoFar();
}

int NoteStep(const HeldStep* step, size_t depth, int parent_fd, std::string_view name) {
    return TheWatches().Note(step, depth, parent_fd, name);
}

void ForgetStep(const HeldStep* step, int parent_watch, int parent_fd, std::string_view name) {
    if (g_records_gone) return;
    TheWatches().Forget(step, parent_watch, parent_fd, name);
}

bool ForEachBrokenSince(uint64_t epoch,
                        const std::function<bool(const HeldStep* step, size_t depth)>& broken) {
    return TheWatches().ForEachBroken(epoch, broken);
}

}  // namespace ombrel::dos
