// The bytes of a text stream, one read(2) at a time, each block made ready for the line
// calls: cut at 0x1A, decoded once when asked, a CR LF pair or a UTF-8 sequence never
// split between two blocks, and the offsets of its LFs listed, so a line call finds its
// end without scanning the bytes again. A long stream is read by a thread of its
// own a few blocks ahead, so the kernel's copy overlaps the command's work.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/api/api.h"
#include "platform/dos/core.h"

namespace ombrel::dos {

// The bytes of one read. Reads of 128 KiB cost three times as much kernel time per byte
// as reads of 64 KiB here (500 against 150 ms for 1 GiB from the page cache).
inline constexpr size_t kTextBlockSize = 64 * 1024;

struct TextBlock {
    TextBlock();

    // After a read: cuts the block at a 0x1A, decodes it when asked, and marks its LFs.
    // Done by whichever thread comes to it first (see TextReadAhead).
    void Prepare(bool decode);

    // The first LF at or after `from` and before `limit` (from < limit <= length), or
    // `limit` when there is none. `next` is the caller's place in the list of LFs: 0 for
    // a new block, and kept from call to call while `from` only grows.
    size_t NextLf(size_t from, size_t limit, uint32_t& next) const {
        while (lfs[next] < from) ++next;
        return lfs[next] < limit ? lfs[next] : limit;
    }

    // The block's bytes, within `storage`. A read goes 64 bytes in, at a 64-byte
    // boundary (here the kernel copies into a destination less than 32 bytes past one
    // at a third of the speed), and what the block before kept back goes right before
    // it. 64 bytes more after it, so the last bytes are scanned as a whole 64-byte word.
    struct alignas(64) Line {
        char bytes[64];
    };
    std::unique_ptr<Line[]> storage;
    char* bytes = nullptr;
    // The offsets of the LFs in order, then one past every offset (kNoMore). Offsets
    // at and past `length` mean nothing.
    std::unique_ptr<uint32_t[]> lfs;
    static constexpr uint32_t kNoMore = ~uint32_t{0};
    size_t length = 0;
    bool last = false;    // no block follows: end of file, 0x1A, or a failed read
    bool failed = false;  // the read failed

    // With read-ahead: read, then claimed by one thread, then prepared.
    enum State : uint8_t { kRead, kClaimed, kPrepared };
    std::atomic<State> state{kRead};
};

// Fills blocks from an open file, one read of kTextBlockSize bytes each, in the order
// of the file; what one block kept back comes first in the next.
class TextSource {
public:
    TextSource(UniqueFd fd, bool decode) : fd_(std::move(fd)), decode_(decode) {}

    // One read into `block`, its raw bytes; Prepare makes them ready.
    void Read(TextBlock& block);
    // Read and Prepare.
    void Fill(TextBlock& block) {
        Read(block);
        block.Prepare(decode_);
    }
    bool decode() const { return decode_; }

private:
    UniqueFd fd_;
    // The end of the last read that waits for its next bytes: a CR (of a CR LF pair?) or
    // the first bytes of a UTF-8 sequence.
    char carry_[4] = {};
    uint8_t carry_length_ = 0;
    bool decode_;  // UTF-8 where well-formed
};

// A thread that reads the next few blocks of `source` while the reader works on the one
// it took. The reads come first: a block is prepared by the thread when it must wait
// for a free block anyway, else by the reader as it takes it, so the work goes to
// whichever of the two has time. The source is the thread's alone until the read-ahead
// is destroyed.
class TextReadAhead {
public:
    // nullptr when no thread can start; the source is then untouched.
    static std::unique_ptr<TextReadAhead> Start(TextSource& source);
    explicit TextReadAhead(TextSource& source)
        : source_(source), decode_(source.decode()) {}  // see Start
    ~TextReadAhead();                                   // stops and joins the thread
    TextReadAhead(const TextReadAhead&) = delete;
    TextReadAhead& operator=(const TextReadAhead&) = delete;

    // The next block of the stream, once it is filled. Not called again after a last one.
    const TextBlock& Take();
    // The block Take gave is no longer looked at; the thread may fill it again.
    void Release();

private:
    // One side waits for a count the other side advances.
    class Gate {
    public:
        uint64_t count() const { return count_.load(); }
        void Advance(uint64_t to);
        // False when stopped first. Spins for `spin` before it sleeps; asleep, it is woken
        // only once the count reaches `wake_at` (at least `value`), so that the side that
        // advances it pays one wake-up for several steps.
        bool WaitFor(uint64_t value, uint64_t wake_at, const std::atomic<bool>& stop,
                     std::chrono::microseconds spin);
        void Interrupt();

    private:
        static constexpr uint64_t kNobody = ~uint64_t{0};
        std::atomic<uint64_t> count_{0};
        std::atomic<uint64_t> wanted_{kNobody};
        std::mutex mutex_;
        std::condition_variable changed_;
    };

    // The thread, once it sleeps for want of a free block, is woken when kWakeBatch are
    // free: the reader's release of a block then wakes it for every kWakeBatch blocks,
    // and the blocks still filled meanwhile keep the reader from waiting.
    static constexpr uint32_t kBlocks = 8;
    static constexpr uint32_t kWakeBatch = kBlocks / 2;

    void Run();
    // Prepares one block that was read and no one has claimed yet; false when none.
    bool PrepareAnUnclaimedBlock(uint64_t read);

    TextSource& source_;
    const bool decode_;
    std::array<TextBlock, kBlocks> blocks_;
    Gate filled_;         // blocks the thread has filled
    Gate released_;       // blocks the reader is done with
    uint64_t taken_ = 0;  // the reader's own count
    std::atomic<bool> stop_{false};
    const std::atomic<bool> never_{false};  // the reader always waits for its block
    std::thread thread_;
};

// Text streams start their read-ahead thread only when they are long; the tests make
// every stream start one, whatever its length.
OMBPLAT_TESTING void ForceTextReadAhead(bool force);
bool TextReadAheadForced();

}  // namespace ombrel::dos
