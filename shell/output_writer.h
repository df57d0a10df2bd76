// A second thread that writes the console's full buffers, so that the command filling
// the next one never waits on write(2).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ombrel::shell {

class OutputWriter {
public:
    using Buffer = std::unique_ptr<char[]>;
    static constexpr const char* kThreadName = "ombrel-output";  // as ps and gdb show it

    // `buffer_count` buffers of `buffer_size` bytes in all, the caller's own one included.
    // The thread, once asleep, is woken when `wake_batch` (less than `buffer_count`) are
    // queued, or by a drain or the end: each wake-up costs the caller some microseconds,
    // paid once for the batch. The thread takes no asynchronous signal: they stay with
    // the thread that handles them. Throws std::system_error when no thread can be made.
    OutputWriter(int fd, size_t buffer_size, size_t buffer_count, size_t wake_batch);
    ~OutputWriter();  // everything handed over is written, then the thread ends
    OutputWriter(const OutputWriter&) = delete;
    OutputWriter& operator=(const OutputWriter&) = delete;

    // Queues the first `size` bytes of `full` and gives back an empty buffer (cleared),
    // waiting for one when all are queued. In order; after a failed write nothing more is
    // written.
    Buffer Hand(Buffer full, size_t size);
    // Returns once everything handed over is written (or dropped after an error).
    void Drain();
    // 0, or the errno of the first write that failed.
    int error() const { return error_.load(std::memory_order_acquire); }

private:
    struct Piece {
        Buffer bytes;
        size_t size;
    };
    void Run();

    const int fd_;
    const size_t buffer_size_;
    const size_t wake_batch_;
    std::mutex mutex_;
    std::condition_variable queued_;    // the writer waits for a piece, or the end
    std::condition_variable released_;  // the caller waits for a free buffer, or the drain
    std::deque<Piece> queue_;
    std::vector<Buffer> free_;
    bool writing_ = false;
    bool draining_ = false;
    bool stopping_ = false;
    std::atomic<int> error_{0};
    std::thread thread_;
};

}  // namespace ombrel::shell
