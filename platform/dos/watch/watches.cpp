// The one inotify instance, its table of watched directories and the news they had, and
// the directory watches of the attribute read-ahead over it.
#include "platform/dos/watch/watches.h"

#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "platform/dos/threads.h"

namespace ombrel::dos {
namespace {

constexpr uint32_t kNamesMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr uint32_t kEverythingMask =
    kNamesMask | IN_ATTRIB | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
// Name changes kept for the held steps between two of their looks; as many as the
// kernel's queue holds by default, beyond which it would have overflowed as well.
constexpr size_t kMostNameChanges = 16384;

std::atomic<bool> g_without_ring = false;
std::atomic<uint64_t> g_threads = 0;

// A number for the calling thread that no other thread of the process ever has: the
// address of a thread's own variable may come back for a later thread.
uint64_t ThisThread() {
    thread_local const uint64_t number = g_threads.fetch_add(1) + 1;
    return number;
}

}  // namespace

void ForceWatchWithoutRing(bool force) {
    g_without_ring = force;
}

std::shared_ptr<Watches> Watches::Get() {
    static const std::shared_ptr<Watches> instance = []() -> std::shared_ptr<Watches> {
        UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (!fd.valid()) return nullptr;
        return std::make_shared<Watches>(std::move(fd));
    }();
    return instance;
}

Watches::Watches(UniqueFd fd)
    : holder_(RingHolding(fd.get())),
      fd_(std::move(fd)),
      forks_at_start_(ForksSoFar()) {}

// A child of a fork shares the queue with its parent: it only measures it, since what
// it read the parent would never see, and it changes no watch of it.
bool Watches::InChild() const {
    return ForksSoFar() != forks_at_start_;
}

int Watches::Add(int dir, WatchFor what, uint64_t* news) {
    if (InChild()) return -1;
    const uint32_t mask = what == WatchFor::kNames ? kNamesMask : kEverythingMask;
    // Under the lock, so that no Remove takes the kernel's watch away in between. What
    // was queued is taken in first: it is older than the watch, and a child of a fork
    // made now starts from an empty queue.
    const std::scoped_lock lock(mutex_);
    TakeIn();
    const int watch =
        ::inotify_add_watch(fd_.get(), ProcPath(dir).c_str(), mask | IN_ONLYDIR | IN_MASK_ADD);
    if (watch < 0) return -1;
    Watched& watched = watched_[watch];
    ++(what == WatchFor::kNames ? watched.names : watched.everything);
    if (news != nullptr) *news = watched.news + overflows_;
    return watch;
}

void Watches::Remove(int watch, WatchFor what) {
    const std::scoped_lock lock(mutex_);
    const auto found = watched_.find(watch);
    if (found == watched_.end()) return;
    uint32_t& users = what == WatchFor::kNames ? found->second.names : found->second.everything;
    if (users > 0) --users;
    if (found->second.names + found->second.everything > 0) return;
    watched_.erase(found);
    if (!InChild()) ::inotify_rm_watch(fd_.get(), watch);
}

void Watches::TakeIn() {
    alignas(inotify_event) char buffer[16384];
    uint64_t counted = 0;
    for (;;) {
        const ssize_t got = ::read(fd_.get(), buffer, sizeof buffer);
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                ++overflows_;
                names_lost_ = true;
                ++counted;
                continue;
            }
            const auto found = watched_.find(event->wd);
            if (found == watched_.end()) continue;  // a watch removed meanwhile
            ++found->second.news;
            ++counted;
            if (found->second.names == 0 || event->len == 0 || (event->mask & kNamesMask) == 0)
                continue;
            if (name_changes_.size() == kMostNameChanges) {
                names_lost_ = true;
                name_changes_.clear();
            }
            if (!names_lost_) name_changes_.push_back({event->wd, std::string(event->name)});
        }
    }
    if (counted > 0) taken_.fetch_add(counted, std::memory_order_release);
}

void Watches::TakeInAndRearm(bool ringing) {
    TakeIn();
    if (ringing && !ring_.Rearm()) ring_ = PollRing{};  // the queue is asked from now on
}

// The queue is only measured, never read.
bool Watches::QueueHasNews() const {
    int queued = 0;
    return ::ioctl(fd_.get(), FIONREAD, &queued) != 0 || queued > 0;
}

bool Watches::Ringing() {
    if (g_without_ring || InChild()) return false;
    std::call_once(ring_made_, [this] {
        ring_ = PollRing::Make(fd_.get());
        ring_owner_ = ThisThread();
    });
    return ring_owner_ == ThisThread() && ring_.valid();
}

bool Watches::NewsSince(int watch, uint64_t news, uint64_t& seen) {
    if (InChild()) {
        // A lock some other thread of the parent held at the fork stays held here.
        const std::unique_lock lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock() || QueueHasNews()) return true;
        const auto found = watched_.find(watch);
        return found == watched_.end() || found->second.news + overflows_ != news;
    }
    const bool ringing = Ringing();
    if (ringing ? ring_.Quiet() : !QueueHasNews()) {
        // Nothing queued: only what another look took in may be news.
        if (taken() == seen) return false;
    }
    const std::scoped_lock lock(mutex_);
    TakeInAndRearm(ringing);
    seen = taken();
    const auto found = watched_.find(watch);
    return found == watched_.end() || found->second.news + overflows_ != news;
}

bool Watches::TakeNameChanges(
    const std::function<void(int watch, std::string_view name)>& changed) {
    if (InChild()) return false;
    // The queue is read only when the ring says it may hold news: a walk asks before
    // every search, and nearly always nothing came.
    const bool ringing = Ringing();
    const std::scoped_lock lock(mutex_);
    if (!ringing || !ring_.Quiet()) {
        TakeInAndRearm(ringing);
    }
    const bool lost = std::exchange(names_lost_, false);
    for (const NameChange& change : name_changes_) changed(change.watch, change.name);
    name_changes_.clear();
    return !lost;
}

std::unique_ptr<DirectoryWatch> DirectoryWatch::Start(int dir) {
    std::unique_ptr<DirectoryWatch> watch = Prepare();
    if (watch == nullptr || !watch->Watch(dir)) return nullptr;
    return watch;
}

std::unique_ptr<DirectoryWatch> DirectoryWatch::Prepare() {
    std::shared_ptr<Watches> watches = Watches::Get();
    if (watches == nullptr) return nullptr;
    return std::make_unique<DirectoryWatch>(Made{}, std::move(watches));
}

bool DirectoryWatch::Watch(int dir) {
    watch_ = watches_->Add(dir, WatchFor::kEverything, &news_at_start_);
    return watch_ >= 0;
}

DirectoryWatch::~DirectoryWatch() {
    if (watch_ >= 0) watches_->Remove(watch_, WatchFor::kEverything);
}

bool DirectoryWatch::Changed() {
    if (changed_) return true;
    changed_ = watch_ < 0 || watches_->NewsSince(watch_, news_at_start_, seen_);
    return changed_;
}

}  // namespace ombrel::dos
