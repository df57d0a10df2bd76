// Filling the blocks of a text stream: one read, one pass that marks the LFs and finds a
// 0x1A and any byte above 0x7F, and the UTF-8 decoding only for blocks that need it.
#include "platform/dos/text/blocks.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/dos/text/utf8.h"
#include "platform/dos/threads.h"
#include "platform/support/bytes.h"
#include "platform/support/spin.h"

namespace ombrel::dos {
namespace {

constexpr size_t kHeadroom = 64;  // where a read goes, past what the last block kept back
constexpr size_t kPaddedSize = kHeadroom + kTextBlockSize + 64;
// How long a side that waits spins before it sleeps: a block takes some tens of
// microseconds to read or to use, about what a sleep and a wake-up cost, so a wait that
// ends within one block's time is waited out awake. Measured in time, not in pauses,
// since one pause takes from a few to some 50 ns depending on the processor.
constexpr std::chrono::microseconds kReaderSpin{50};
// The thread spins a tenth as long: its spinning slows a reader that shares its core.
constexpr std::chrono::microseconds kThreadSpin{5};

std::atomic<bool> g_forced = false;

// Lists the LF offsets of [bytes, bytes + length) in `lfs`, ended by kNoMore; returns the
// offset of the first 0x1A (or `length`), where the listing stops, and whether any byte
// before it may be above 0x7F (also true now and then when none is: the hint only saves
// work). A 64-byte word at a time: its LFs as bits, then their offsets written four at
// a time without a branch, since a line of text rarely holds fewer than 16 bytes.
struct Marked {
    size_t ctrl_z;
    bool maybe_non_ascii;
};

using bytes::Block;

inline uint64_t BitsOf(Block a, Block b, Block c, Block d, Block of) {
    const auto bits = [of](Block v) { return uint64_t{Block::Equal(v, of).TopBits()}; };
    return bits(a) | bits(b) << 16 | bits(c) << 32 | bits(d) << 48;
}

Marked ListLineEnds(const char* bytes, size_t length, uint32_t* lfs) {
    constexpr uint64_t kTop = uint64_t{1} << 63;  // keeps the count of trailing zeros defined
    const Block lf = Block::Splat('\n');
    const Block ctrl_z = Block::Splat(0x1A);
    Block high = Block::Splat(0);
    size_t listed = 0;
    for (size_t word = 0; word * 64 < length; ++word) {
        const char* const at = bytes + word * 64;
        const Block a = Block::Load(at);
        const Block b = Block::Load(at + 16);
        const Block c = Block::Load(at + 32);
        const Block d = Block::Load(at + 48);
        uint64_t bits = BitsOf(a, b, c, d, lf);
        const auto base = static_cast<uint32_t>(word * 64);
        for (int k = 0; k < 4; ++k) {  // past the last LF, room the next word writes over
            lfs[listed] = base + static_cast<uint32_t>(__builtin_ctzll(bits | kTop));
            listed += bits != 0;
            bits &= bits - 1;
        }
        for (; bits != 0; bits &= bits - 1)
            lfs[listed++] = base + static_cast<uint32_t>(__builtin_ctzll(bits));
        high = high | a | b | c | d;
        const Block any_z = Block::Equal(a, ctrl_z) | Block::Equal(b, ctrl_z) |
                            Block::Equal(c, ctrl_z) | Block::Equal(d, ctrl_z);
        if (any_z.TopBits() == 0) continue;
        uint64_t z = BitsOf(a, b, c, d, ctrl_z);
        const size_t valid = std::min<size_t>(64, length - word * 64);
        if (valid < 64) z &= (uint64_t{1} << valid) - 1;  // bytes past the end are not read
        if (z == 0) continue;
        lfs[listed] = TextBlock::kNoMore;
        return {word * 64 + static_cast<size_t>(__builtin_ctzll(z)), true};
    }
    lfs[listed] = TextBlock::kNoMore;
    // The bytes past `length` in the last word are old ones: they only make the hint true.
    return {length, high.TopBits() != 0};
}

// The bytes at the end of `text` that begin a UTF-8 sequence the next read may complete.
size_t IncompleteUtf8Tail(const char* text, size_t length) {
    for (size_t back = 1; back <= 3 && back <= length; ++back) {
        const auto byte = static_cast<unsigned char>(text[length - back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const auto* start = reinterpret_cast<const unsigned char*>(text + length - back);
        const bool incomplete =
            byte >= 0xC2 && ReadUtf8Sequence(start, back).kind == Utf8Sequence::Kind::kIncomplete;
        return incomplete ? back : 0;
    }
    return 0;
}

// Decodes `text` in place and returns its new length, never longer: each well-formed
// sequence of a character Windows-1252 has becomes that byte, the rest stays.
size_t DecodeUtf8InPlace(char* text, size_t length) {
    auto* const bytes = reinterpret_cast<unsigned char*>(text);
    // Most text is ASCII: it is passed over eight bytes at a time, and left in place.
    size_t in = 0;
    for (uint64_t eight = 0; in + 8 <= length; in += 8) {
        std::memcpy(&eight, bytes + in, 8);
        if ((eight & 0x8080808080808080ull) != 0) break;
    }
    while (in < length && bytes[in] < 0x80) ++in;
    size_t out = in;
    while (in < length) {
        if (bytes[in] < 0x80) {
            bytes[out++] = bytes[in++];
            continue;
        }
        const Utf8Sequence sequence = ReadUtf8Sequence(bytes + in, length - in);
        if (sequence.kind != Utf8Sequence::Kind::kWhole) {
            bytes[out++] = bytes[in++];  // not UTF-8: a Windows-1252 byte
            continue;
        }
        if (const int16_t byte = Windows1252ByteOf(sequence.code); byte >= 0) {
            bytes[out++] = static_cast<unsigned char>(byte);
        } else {
            std::memmove(bytes + out, bytes + in, sequence.length);
            out += sequence.length;
        }
        in += sequence.length;
    }
    return out;
}

ssize_t ReadRetrying(int fd, char* into, size_t bytes) {
    for (;;) {
        const ssize_t got = ::read(fd, into, bytes);
        if (got >= 0 || errno != EINTR) return got;
    }
}

}  // namespace

TextBlock::TextBlock()
    : storage(std::make_unique<Line[]>(kPaddedSize / sizeof(Line))),
      // Every byte an LF, the end mark, and the room the last word writes past it.
      lfs(std::make_unique_for_overwrite<uint32_t[]>(kPaddedSize + 8)) {}

void TextSource::Read(TextBlock& block) {
    char* const fresh = reinterpret_cast<char*>(block.storage.get()) + kHeadroom;
    char* const buf = fresh - carry_length_;
    size_t length = carry_length_;
    std::memcpy(buf, carry_, length);
    carry_length_ = 0;
    block.bytes = buf;
    const ssize_t got = ReadRetrying(fd_.get(), fresh, kTextBlockSize);
    block.failed = got < 0;
    block.last = got <= 0;
    length += got > 0 ? static_cast<size_t>(got) : 0;
    // A CR at the end may be the first half of a CR LF pair, and the last bytes may begin
    // a UTF-8 sequence: they wait for the next read. (When a 0x1A comes before them, this
    // block is the last and they are not wanted.)
    size_t keep = 0;
    if (!block.last && length > 0) {
        if (buf[length - 1] == '\r') {
            keep = 1;
        } else if (decode_) {
            keep = IncompleteUtf8Tail(buf, length);
        }
    }
    length -= keep;
    std::memcpy(carry_, buf + length, keep);
    carry_length_ = static_cast<uint8_t>(keep);
    block.length = length;
}

void TextBlock::Prepare(bool decode) {
    char* const buf = bytes;
    const Marked marked = ListLineEnds(buf, length, lfs.get());
    if (marked.ctrl_z < length) {
        length = marked.ctrl_z;
        last = true;
    }
    if (decode && marked.maybe_non_ascii) {
        const size_t decoded = DecodeUtf8InPlace(buf, length);
        // Every decoded character is shorter than its sequence: whatever follows moved.
        if (decoded < length) ListLineEnds(buf, decoded, lfs.get());
        length = decoded;
    }
}

void TextReadAhead::Gate::Advance(uint64_t to) {
    count_.store(to);
    const uint64_t wanted = wanted_.load();
    if (wanted != kNobody && to >= wanted) {
        const std::lock_guard lock(mutex_);
        changed_.notify_one();
    }
}

bool TextReadAhead::Gate::WaitFor(uint64_t value, uint64_t wake_at, const std::atomic<bool>& stop,
                                  std::chrono::microseconds spin) {
    if (support::SpinFor(spin, [&] {
            return count_.load(std::memory_order_acquire) >= value ||
                   stop.load(std::memory_order_relaxed);
        })) {
        return count_.load(std::memory_order_acquire) >= value;
    }
    std::unique_lock lock(mutex_);
    // Set before the count is looked at again: an Advance after that look sees it.
    wanted_.store(wake_at);
    changed_.wait(lock, [&] { return count_.load() >= wake_at || stop.load(); });
    wanted_.store(kNobody);
    return count_.load() >= value;
}

void TextReadAhead::Gate::Interrupt() {
    const std::lock_guard lock(mutex_);
    changed_.notify_all();
}

std::unique_ptr<TextReadAhead> TextReadAhead::Start(TextSource& source) {
    auto ahead = std::make_unique<TextReadAhead>(source);
    if (!StartHelperThread(ahead->thread_, [reader = ahead.get()] { reader->Run(); }))
        return nullptr;
    return ahead;
}

TextReadAhead::~TextReadAhead() {
    stop_.store(true);
    released_.Interrupt();
    if (thread_.joinable()) thread_.join();
}

void TextReadAhead::Run() {
    for (uint64_t next = 0;; ++next) {
        // A block is read again only once the reader released it; meanwhile the thread
        // prepares what the reader has not come to, then waits: awake for the one block
        // it needs, asleep for kWakeBatch of them.
        if (next >= kBlocks && released_.count() < next - kBlocks + 1) {
            while (released_.count() < next - kBlocks + 1 && PrepareAnUnclaimedBlock(next)) {
            }
            if (!released_.WaitFor(next - kBlocks + 1, next - kBlocks + kWakeBatch, stop_,
                                   kThreadSpin))
                return;
        }
        TextBlock& block = blocks_[next % kBlocks];
        block.state.store(TextBlock::kRead, std::memory_order_relaxed);
        source_.Read(block);
        const bool last = block.last;  // the reader may change it once the block is out
        filled_.Advance(next + 1);
        if (last) return;
    }
}

bool TextReadAhead::PrepareAnUnclaimedBlock(uint64_t read) {
    // The newest first: the reader takes the oldest, and prepares it itself when the
    // thread has not.
    for (uint64_t number = read; number-- > released_.count();) {
        TextBlock& block = blocks_[number % kBlocks];
        auto expected = TextBlock::kRead;
        if (!block.state.compare_exchange_strong(expected, TextBlock::kClaimed)) continue;
        block.Prepare(decode_);
        block.state.store(TextBlock::kPrepared, std::memory_order_release);
        block.state.notify_one();  // a reader that stopped spinning on it
        return true;
    }
    return false;
}

const TextBlock& TextReadAhead::Take() {
    filled_.WaitFor(taken_ + 1, taken_ + 1, never_, kReaderSpin);
    TextBlock& block = blocks_[taken_++ % kBlocks];
    auto expected = TextBlock::kRead;
    if (block.state.compare_exchange_strong(expected, TextBlock::kClaimed)) {
        block.Prepare(decode_);
        block.state.store(TextBlock::kPrepared, std::memory_order_relaxed);
        return block;
    }
    // The thread is at it: some microseconds, unless it lost its core meanwhile.
    const auto prepared = [&] {
        return block.state.load(std::memory_order_acquire) == TextBlock::kPrepared;
    };
    if (!support::SpinFor(kReaderSpin, prepared)) {
        for (auto state = block.state.load(std::memory_order_acquire);
             state != TextBlock::kPrepared; state = block.state.load(std::memory_order_acquire)) {
            block.state.wait(state, std::memory_order_acquire);
        }
    }
    return block;
}

void TextReadAhead::Release() {
    released_.Advance(taken_);
}

void ForceTextReadAhead(bool force) {
    g_forced = force;
}

bool TextReadAheadForced() {
    return g_forced || ReadAheadAlways();
}

}  // namespace ombrel::dos
