// The console's writer thread: a queue of full buffers, written in order by one thread.
#include "shell/output_writer.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cstring>

#include "shell/write_all.h"

namespace ombrel::shell {
namespace {

// Blocks the asynchronous signals in the calling thread while alive, so that a thread
// started meanwhile inherits the mask: Ctrl-C, SIGHUP and SIGTERM must interrupt the
// main thread's reads, not land here. SIGPIPE and SIGXFSZ, which a write raises in the
// thread that makes it, stay as they are (a closed pipe or a file past its size limit
// then ends as it does without this thread), and so do the signals of a fault.
class AsyncSignalsBlocked {
public:
    AsyncSignalsBlocked() {
        sigset_t blocked;
        sigfillset(&blocked);
        for (const int kept :
             {SIGPIPE, SIGXFSZ, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS})
            sigdelset(&blocked, kept);
        pthread_sigmask(SIG_BLOCK, &blocked, &saved_);
    }
    ~AsyncSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    AsyncSignalsBlocked(const AsyncSignalsBlocked&) = delete;
    AsyncSignalsBlocked& operator=(const AsyncSignalsBlocked&) = delete;

private:
    sigset_t saved_;
};

}  // namespace

OutputWriter::OutputWriter(int fd, size_t buffer_size, size_t buffer_count, size_t wake_batch)
    : fd_(fd),
      buffer_size_(buffer_size),
      wake_batch_(std::clamp<size_t>(wake_batch, 1, buffer_count - 1)) {
    for (size_t i = 1; i < buffer_count; ++i)
        free_.push_back(std::make_unique<char[]>(buffer_size));
    const AsyncSignalsBlocked blocked;
    thread_ = std::thread([this] { Run(); });
    pthread_setname_np(thread_.native_handle(), kThreadName);
}

OutputWriter::~OutputWriter() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_one();
    thread_.join();
}

OutputWriter::Buffer OutputWriter::Hand(Buffer full, size_t size) {
    std::unique_lock lock(mutex_);
    queue_.push_back(Piece{std::move(full), size});
    // With no free buffer left the batch is complete: every other one is queued or
    // being written.
    if (queue_.size() >= wake_batch_) queued_.notify_one();
    released_.wait(lock, [this] { return !free_.empty(); });
    Buffer empty = std::move(free_.back());
    free_.pop_back();
    lock.unlock();
    // The buffer was last read on the writer's processor, whose caches may still share
    // its lines. Where the two processors share no cache, each store of the caller's
    // next bytes would first have to take its line back, one at a time, and every store
    // behind it would wait. Cleared whole here, on the caller's processor, its lines are
    // taken in bulk, as whole lines that need not be read.
    std::memset(empty.get(), 0, buffer_size_);
    return empty;
}

void OutputWriter::Drain() {
    std::unique_lock lock(mutex_);
    draining_ = true;
    queued_.notify_one();
    released_.wait(lock, [this] { return queue_.empty() && !writing_; });
    draining_ = false;
}

// Once awake, writes everything queued before it sleeps again. Ends only when asked to
// and nothing is left to write.
void OutputWriter::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        queued_.wait(lock, [this] {
            return stopping_ || queue_.size() >= wake_batch_ || (draining_ && !queue_.empty());
        });
        if (queue_.empty()) return;
        while (!queue_.empty()) {
            Piece piece = std::move(queue_.front());
            queue_.pop_front();
            writing_ = true;
            lock.unlock();
            if (error_.load(std::memory_order_relaxed) == 0) {
                if (const int failed = WriteAll(fd_, piece.bytes.get(), piece.size); failed != 0)
                    error_.store(failed, std::memory_order_release);
            }
            lock.lock();
            free_.push_back(std::move(piece.bytes));
            writing_ = false;
            released_.notify_all();
        }
    }
}

}  // namespace ombrel::shell
