// The helper thread of the listing read-ahead, its one job (the directory a walk is in)
// and the listings it made that the walk has not taken yet.
#include "platform/dos/paths/listing_ahead.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/dos/threads.h"

namespace ombrel::dos {
namespace {

// Listings made and not yet taken: enough to keep ahead of a walk that enters each one
// at once, few enough that little is read for nothing when the walk stops.
constexpr size_t kAhead = 8;
// A directory whose listing outgrows this is left to its own scan, which has a
// read-ahead of its own for large ones.
constexpr size_t kMostRecords = 256 * 1024;
constexpr size_t kBatch = 32 * 1024;

// Opens and lists `name` of `parent_fd`; nullopt when it is no directory or its
// listing fails or grows too long.
std::optional<ListedAhead> List(int parent_fd, const std::string& name) {
    ListedAhead listed;
    clock_gettime(CLOCK_REALTIME, &listed.started);
    listed.fd.reset(
        ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!listed.fd.valid() || !StatFd(listed.fd.get(), &listed.status)) return std::nullopt;
    // Only the helper's thread lists: one buffer serves every listing.
    static std::array<char, kBatch> batch;
    for (;;) {
        const ssize_t got = getdents64(listed.fd.get(), batch.data(), batch.size());
        if (got < 0 || listed.records.size() + static_cast<size_t>(got) > kMostRecords)
            return std::nullopt;
        if (got == 0) return listed;
        listed.records.insert(listed.records.end(), batch.data(), batch.data() + got);
    }
}

class Helper {
public:
    Helper() : forks_at_start_(ForksSoFar()) {}
    ~Helper() {
        {
            const std::scoped_lock lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        if (thread_ != nullptr) thread_->join();
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    void Ask(int parent_fd, const AheadParent& parent, std::vector<std::string> names) {
        if (!Ours()) return;
        {
            const std::scoped_lock lock(mutex_);
            if (job_.parent_fd && job_.parent == parent) return;
            auto fd = std::make_shared<const UniqueFd>(::fcntl(parent_fd, F_DUPFD_CLOEXEC, 0));
            if (!fd->valid()) return;
            job_ = Job{};
            job_.parent_fd = std::move(fd);
            job_.parent = parent;
            job_.names = std::move(names);
            ++generation_;
            if (!Started()) {
                job_ = Job{};  // without a helper nothing is listed ahead
                return;
            }
        }
        changed_.notify_all();
        // The tests have the first listings made before the search goes on, so that
        // what the host changes after it meets listings made before.
        if (ReadAheadForced()) {
            std::unique_lock lock(mutex_);
            const uint64_t generation = generation_;
            done_.wait(lock, [&] {
                return stop_ || generation_ != generation ||
                       job_.finished == std::min(job_.names.size(), kAhead);
            });
        }
    }

    std::optional<ListedAhead> Take(const AheadParent& parent, std::string_view name) {
        if (!Ours()) return std::nullopt;
        std::unique_lock lock(mutex_);
        if (!job_.parent_fd || !(job_.parent == parent)) return std::nullopt;
        const auto at = std::find(job_.names.begin() + static_cast<long>(job_.asked),
                                  job_.names.end(), name);
        if (at == job_.names.end()) return std::nullopt;
        const auto index = static_cast<size_t>(at - job_.names.begin());
        // The walk is past every name before this one: their listings go, and the
        // helper goes on from this one.
        job_.asked = index;
        job_.next = std::max(job_.next, index);
        while (!job_.ready.empty() && job_.ready.front().index < index) job_.ready.pop_front();
        if (ReadAheadForced()) {
            if (waiting_) changed_.notify_all();
            const uint64_t generation = generation_;
            done_.wait(lock, [&] {
                return stop_ || generation_ != generation || job_.finished > index;
            });
            if (generation_ != generation) return std::nullopt;
        }
        std::optional<ListedAhead> taken;
        if (!job_.ready.empty() && job_.ready.front().index == index) {
            taken = std::move(job_.ready.front().listed);
            job_.ready.pop_front();
        }
        job_.asked = index + 1;
        job_.next = std::max(job_.next, job_.asked);
        const bool wake = waiting_;
        lock.unlock();
        if (wake) changed_.notify_all();
        return taken;
    }

    // Lets the job go and joins the thread: when the command returns, so that no thread
    // outlives the walk it lists for. The next walk starts one again.
    void End() {
        if (!Ours()) return;
        std::unique_lock lock(mutex_);
        if (thread_ == nullptr) return;
        stop_ = true;
        const std::unique_ptr<std::thread> ending = std::move(thread_);
        lock.unlock();
        changed_.notify_all();
        done_.notify_all();
        ending->join();
        lock.lock();
        stop_ = false;
        job_ = Job{};
        ++generation_;
    }

    // Whether this is the process that made the helper (a child of a fork is not).
    bool Ours() const { return ForksSoFar() == forks_at_start_; }

private:
    struct Ready {
        size_t index = 0;
        ListedAhead listed;
    };
    struct Job {
        // A duplicate of the held directory's descriptor, held by the listing that runs too.
        std::shared_ptr<const UniqueFd> parent_fd;
        AheadParent parent;
        std::vector<std::string> names;
        size_t next = 0;      // the next name to list
        size_t finished = 0;  // names listed (or found no directory) so far
        size_t asked = 0;     // names before this one the walk is past
        std::deque<Ready> ready;
    };

    // Under mutex_.
    bool Started() {
        if (thread_ != nullptr) return true;
        auto thread = std::make_unique<std::thread>();
        if (!StartHelperThread(*thread, [this] { Run(); })) return false;
        thread_ = std::move(thread);
        return true;
    }

    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            waiting_ = true;
            changed_.wait(lock, [&] {
                return stop_ || (job_.next < job_.names.size() && job_.ready.size() < kAhead);
            });
            waiting_ = false;
            if (stop_) return;
            const uint64_t generation = generation_;
            const size_t index = job_.next++;
            const std::string name = job_.names[index];
            const std::shared_ptr<const UniqueFd> parent = job_.parent_fd;
            lock.unlock();
            std::optional<ListedAhead> listed = List(parent->get(), name);
            lock.lock();
            if (generation == generation_) {
                job_.finished = index + 1;
                if (listed && index >= job_.asked)
                    job_.ready.push_back(Ready{index, std::move(*listed)});
            }
            if (ReadAheadForced()) done_.notify_all();
        }
    }

    const uint32_t forks_at_start_;
    std::mutex mutex_;
    std::condition_variable changed_;  // for the helper: a job, a take, the stop
    std::condition_variable done_;     // for the walk: a listing made
    Job job_;
    uint64_t generation_ = 0;
    bool stop_ = false;
    bool waiting_ = false;  // the helper waits for work
    std::unique_ptr<std::thread> thread_;
};

// The helper goes at the exit of the process that made it, its thread stopped. A child
// of a fork has no thread: it lets its copy be, locks and condition variables as the
// parent's threads left them, so as never to wait on them.
class HelperAtExit {
public:
    ~HelperAtExit() {
        if (!helper_->Ours()) (void)helper_.release();
    }
    Helper& helper() { return *helper_; }

private:
    std::unique_ptr<Helper> helper_ = std::make_unique<Helper>();
};

Helper& TheHelper() {
    static HelperAtExit at_exit;
    return at_exit.helper();
}

// The listing taken last, for the scan of the directory it was taken for.
const UniqueFd* g_kept_for = nullptr;
std::optional<ListedAhead> g_kept;

}  // namespace

void ListAhead(int parent_fd, const AheadParent& parent, std::vector<std::string> names) {
    TheHelper().Ask(parent_fd, parent, std::move(names));
}

std::optional<ListedAhead> TakeListedAhead(const AheadParent& parent, std::string_view name) {
    return TheHelper().Take(parent, name);
}

void KeepListingFor(const UniqueFd* fd, ListedAhead listed) {
    g_kept_for = fd;
    g_kept = std::move(listed);
}

void EndListingAhead() {
    TheHelper().End();
    g_kept_for = nullptr;
    g_kept.reset();
}

std::optional<ListedAhead> TakeListingFor(const UniqueFd* fd) {
    if (fd == nullptr || fd != g_kept_for || !g_kept) return std::nullopt;
    g_kept_for = nullptr;
    return std::exchange(g_kept, std::nullopt);
}

}  // namespace ombrel::dos
