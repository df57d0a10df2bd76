// The closing thread of CloseLater: started on first use with signals blocked, it closes
// the descriptors in batches, in the order they came.
#include "platform/dos/paths/deferred_close.h"

#include <pthread.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/dos/threads.h"

namespace ombrel::dos {
namespace {

// Enough to keep the thread busy through a directory of small files, few enough that
// what they hold is soon freed.
constexpr size_t kMostPending = 256;
// The thread is woken for this many at a time, not for each one.
constexpr size_t kBatch = 32;

// What the closing thread and the callers share. The thread holds it too, so that the
// process's exit, which ends the Closer, never takes it from under the thread.
struct Shared {
    std::mutex mutex;
    std::condition_variable wake;  // Due()
    std::condition_variable done;  // nothing pending or being closed
    std::vector<UniqueFd> pending;
    bool running = false;  // a thread serves `pending`
    bool closing = false;  // the thread is closing a batch it took
    bool finishing = false;  // a caller waits for everything to be closed
    bool stopping = false;

    // Whether the thread has work to take up, or is to end once it is done.
    bool Due() const {
        return stopping || (!pending.empty() && (finishing || pending.size() >= kBatch));
    }
};

void Serve(const std::shared_ptr<Shared>& shared) {
    std::unique_lock lock(shared->mutex);
    for (;;) {
        shared->wake.wait(lock, [&] { return shared->Due(); });
        if (shared->pending.empty()) return;
        std::vector<UniqueFd> batch = std::move(shared->pending);
        shared->pending.clear();
        shared->closing = true;
        lock.unlock();
        batch.clear();
        lock.lock();
        shared->closing = false;
        if (shared->pending.empty()) shared->done.notify_all();
    }
}

class Closer {
public:
    Closer() { pthread_atfork(&BeforeFork, &AfterForkParent, &InChild); }
    // The process's exit: what is pending is closed before it goes on.
    ~Closer() {
        Finish();
        const std::scoped_lock lock(shared_->mutex);
        shared_->stopping = true;
        shared_->wake.notify_all();
    }

    void Take(UniqueFd fd) {
        std::unique_lock lock(shared_->mutex);
        if (shared_->pending.size() >= kMostPending || !Running()) {
            lock.unlock();
            fd.reset();
            return;
        }
        shared_->pending.push_back(std::move(fd));
        if (shared_->pending.size() == kBatch) shared_->wake.notify_all();
    }

    void Finish() {
        std::unique_lock lock(shared_->mutex);
        shared_->finishing = true;
        shared_->wake.notify_all();
        shared_->done.wait(lock, [this] { return shared_->pending.empty() && !shared_->closing; });
        shared_->finishing = false;
    }

    static Closer& Instance() {
        static Closer closer;
        return closer;
    }

private:
    // Under the lock: starts the thread when there is none.
    bool Running() {
        if (shared_->running) return true;
        if (shared_->stopping) return false;
        const SignalsBlocked blocked;
        try {
            std::thread([shared = shared_] { Serve(shared); }).detach();
        } catch (const std::system_error&) {
            return false;
        }
        shared_->running = true;
        return true;
    }

    // A fork's child has no closing thread. The lock is held across the fork, so that
    // the child's copy is whole; the child closes its copies of what was pending and
    // starts a thread of its own when it needs one.
    static void BeforeFork() { Instance().shared_->mutex.lock(); }
    static void AfterForkParent() { Instance().shared_->mutex.unlock(); }
    static void InChild() {
        Shared& shared = *Instance().shared_;
        shared.pending.clear();
        shared.running = false;
        shared.closing = false;
        shared.finishing = false;
        shared.mutex.unlock();
    }

    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace

void CloseLater(UniqueFd fd) {
    Closer::Instance().Take(std::move(fd));
}

void FinishDeferredCloses() {
    Closer::Instance().Finish();
}

}  // namespace ombrel::dos
