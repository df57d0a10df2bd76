// The closing thread of CloseLater: started on a command's first deferred close with
// signals blocked, it closes the descriptors in batches, in the order they came, and is
// joined when the command returns.
#include "platform/dos/paths/deferred_close.h"

#include <pthread.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dos/threads.h"

namespace ombrel::dos {
namespace {

// Enough to keep the thread busy through a directory of small files, few enough that
// what they hold is soon freed.
constexpr size_t kMostPending = 512;
// The thread is woken for this many at a time, not for each one.
constexpr size_t kBatch = 128;

class Closer {
public:
    Closer() { pthread_atfork(&BeforeFork, &AfterForkParent, &InChild); }
    // The process's exit: what is pending is closed before it goes on.
    ~Closer() { End(); }
    Closer(const Closer&) = delete;
    Closer& operator=(const Closer&) = delete;

    // `start`: a thread is started when none serves; else `fd` is closed at once then.
    void Take(UniqueFd fd, bool start) {
        std::unique_lock lock(mutex_);
        if (pending_.size() >= kMostPending || !(start ? Running() : running_)) {
            lock.unlock();
            fd.reset();
            return;
        }
        pending_.push_back(std::move(fd));
        if (pending_.size() == kBatch) wake_.notify_all();
    }

    void Finish() {
        std::unique_lock lock(mutex_);
        if (!running_) return;
        finishing_ = true;
        wake_.notify_all();
        done_.wait(lock, [this] { return pending_.empty() && !closing_; });
        finishing_ = false;
    }

    // Closes what is pending and joins the thread.
    void End() {
        std::unique_lock lock(mutex_);
        if (thread_ == nullptr) return;
        stopping_ = true;
        wake_.notify_all();
        const std::unique_ptr<std::thread> ending = std::move(thread_);
        lock.unlock();
        ending->join();
        lock.lock();
        stopping_ = false;
    }

    static Closer& Instance() {
        static Closer closer;
        return closer;
    }

private:
    // Whether the thread has work to take up, or is to end once it is done.
    bool Due() const {
        return stopping_ || (!pending_.empty() && (finishing_ || pending_.size() >= kBatch));
    }

    void Serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return Due(); });
            if (pending_.empty()) break;
            std::vector<UniqueFd> batch = std::move(pending_);
            pending_.clear();
            closing_ = true;
            lock.unlock();
            batch.clear();
            lock.lock();
            closing_ = false;
            if (pending_.empty()) done_.notify_all();
        }
        running_ = false;
        done_.notify_all();
    }

    // Under the lock: starts the thread when none serves.
    bool Running() {
        if (running_) return true;
        if (forked_) return false;
        if (thread_ != nullptr) thread_->join();  // it has left Serve, or is about to
        thread_ = std::make_unique<std::thread>();
        if (!StartHelperThread(*thread_, [this] { Serve(); })) {
            thread_.reset();  // none to join
            return false;
        }
        running_ = true;
        return true;
    }

    // A fork's child has no closing thread, and starts none: a thread started in the
    // child of a process with threads may meet locks the fork copied held. The lock is
    // held across the fork, so that the child's copy is whole; the child closes its
    // copies of what was pending, lets the parent's thread object be without a call on
    // it (the thread is not in the child), and closes every file at once.
    static void BeforeFork() { Instance().mutex_.lock(); }
    static void AfterForkParent() { Instance().mutex_.unlock(); }
    static void InChild() {
        Closer& closer = Instance();
        closer.pending_.clear();
        (void)closer.thread_.release();
        closer.running_ = false;
        closer.closing_ = false;
        closer.finishing_ = false;
        closer.stopping_ = false;
        closer.forked_ = true;
        closer.mutex_.unlock();
    }

    std::mutex mutex_;
    std::condition_variable wake_;  // Due()
    std::condition_variable done_;  // nothing pending or being closed, or the thread left
    std::vector<UniqueFd> pending_;
    std::unique_ptr<std::thread> thread_;
    bool running_ = false;    // a thread serves `pending_`
    bool closing_ = false;    // the thread is closing a batch it took
    bool finishing_ = false;  // a caller waits for everything to be closed
    bool stopping_ = false;   // the thread is to close what is pending and end
    bool forked_ = false;     // this is a fork's child: no thread
};

}  // namespace

void CloseLater(UniqueFd fd) {
    Closer::Instance().Take(std::move(fd), true);
}

void CloseLaterIfServed(UniqueFd fd) {
    Closer::Instance().Take(std::move(fd), false);
}

void FinishDeferredCloses() {
    Closer::Instance().Finish();
}

void EndDeferredCloses() {
    Closer::Instance().End();
}

}  // namespace ombrel::dos
