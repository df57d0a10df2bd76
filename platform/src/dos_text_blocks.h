// The bytes of a text stream, one read(2) at a time, each block made ready for the line
// calls: cut at 0x1A, decoded once when asked, a CR LF pair or a UTF-8 sequence never
// split between two blocks, and every LF marked in a bit per byte, so a line call finds
// its end without scanning the bytes again. A long stream is read by a thread of its
// own a few blocks ahead, so the kernel's copy overlaps the command's work.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/api.h"
#include "platform/src/dos_core.h"

namespace ombrel::dos {

inline constexpr size_t kTextBlockSize = 128 * 1024;  // the bytes of one read, at most

struct TextBlock {
    TextBlock();

    // The first LF at or after `from` and before `limit` (from < limit <= length), or
    // `limit` when there is none.
    size_t NextLf(size_t from, size_t limit) const {
        size_t word = from / 64;
        uint64_t bits = lf_bits[word] & (~uint64_t{0} << (from % 64));
        const size_t last_word = (limit - 1) / 64;
        while (bits == 0) {
            if (word == last_word) return limit;
            bits = lf_bits[++word];
        }
        const size_t at = word * 64 + static_cast<size_t>(__builtin_ctzll(bits));
        return at < limit ? at : limit;
    }

    // 64 bytes more than a read, so the last bytes are scanned as a whole 64-byte word.
    std::unique_ptr<char[]> bytes;
    // Bit k of word w: bytes[64 w + k] is an LF. Bits at and past `length` mean nothing.
    std::unique_ptr<uint64_t[]> lf_bits;
    size_t length = 0;
    bool last = false;    // no block follows: end of file, 0x1A, or a failed read
    bool failed = false;  // the read failed
};

// Fills blocks from an open file, one read each, in the order of the file.
class TextSource {
public:
    TextSource(UniqueFd fd, bool decode) : fd_(std::move(fd)), decode_(decode) {}

    void Fill(TextBlock& block);
    int fd() const { return fd_.get(); }

private:
    UniqueFd fd_;
    // The end of the last read that waits for its next bytes: a CR (of a CR LF pair?) or
    // the first bytes of a UTF-8 sequence.
    char carry_[4] = {};
    uint8_t carry_length_ = 0;
    bool decode_;  // UTF-8 where well-formed
};

// A thread that fills the next few blocks of `source` while the reader works on the one
// it took. The source is the thread's alone until the read-ahead is destroyed.
class TextReadAhead {
public:
    // nullptr when no thread can start; the source is then untouched.
    static std::unique_ptr<TextReadAhead> Start(TextSource& source);
    explicit TextReadAhead(TextSource& source) : source_(source) {}  // not started: see Start
    ~TextReadAhead();  // stops and joins the thread
    TextReadAhead(const TextReadAhead&) = delete;
    TextReadAhead& operator=(const TextReadAhead&) = delete;

    // The next block of the stream, once it is filled. Not called again after a last one.
    const TextBlock& Take();
    // The block Take gave is no longer looked at; the thread may fill it again.
    void Release();

private:
    // One side waits for a count the other side advances. The waiting side spins a
    // little first: a block takes a few microseconds to fill or to use, less than a
    // sleep and a wake-up cost.
    class Gate {
    public:
        uint64_t count() const { return count_.load(); }
        void Advance(uint64_t to);
        // False when stopped first.
        bool WaitFor(uint64_t value, const std::atomic<bool>& stop);
        void Interrupt();

    private:
        static constexpr uint64_t kNobody = ~uint64_t{0};
        std::atomic<uint64_t> count_{0};
        std::atomic<uint64_t> wanted_{kNobody};
        std::mutex mutex_;
        std::condition_variable changed_;
    };

    static constexpr uint32_t kBlocks = 4;

    void Run();

    TextSource& source_;
    std::array<TextBlock, kBlocks> blocks_;
    Gate filled_;    // blocks the thread has filled
    Gate released_;  // blocks the reader is done with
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
