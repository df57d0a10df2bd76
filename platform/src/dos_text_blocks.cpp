// Filling the blocks of a text stream: one read, one pass that marks the LFs and finds a
// 0x1A and any byte above 0x7F, and the UTF-8 decoding only for blocks that need it.
#include "platform/src/dos_text_blocks.h"

#include <emmintrin.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/src/dos_threads.h"
#include "platform/utf8.h"

namespace ombrel::dos {
namespace {

constexpr size_t kPaddedSize = kTextBlockSize + 64;

std::atomic<bool> g_forced = false;

// The LF bits of [bytes, bytes + length) into `lf_bits`, word by word; returns the offset
// of the first 0x1A (or `length`), where the marking stops, and whether any byte before
// it may be above 0x7F (also true now and then when none is: the hint only saves work).
struct Marked {
    size_t ctrl_z;
    bool maybe_non_ascii;
};

Marked MarkBlock(const char* bytes, size_t length, uint64_t* lf_bits) {
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i ctrl_z = _mm_set1_epi8(0x1A);
    __m128i high = _mm_setzero_si128();
    for (size_t word = 0; word * 64 < length; ++word) {
        const char* const at = bytes + word * 64;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 48));
        const auto mask = [](__m128i v, __m128i of) {
            return static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, of))));
        };
        lf_bits[word] = mask(a, lf) | mask(b, lf) << 16 | mask(c, lf) << 32 | mask(d, lf) << 48;
        const __m128i any_z = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(a, ctrl_z), _mm_cmpeq_epi8(b, ctrl_z)),
                                           _mm_or_si128(_mm_cmpeq_epi8(c, ctrl_z), _mm_cmpeq_epi8(d, ctrl_z)));
        high = _mm_or_si128(high, _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)));
        if (_mm_movemask_epi8(any_z) == 0) continue;
        uint64_t z = mask(a, ctrl_z) | mask(b, ctrl_z) << 16 | mask(c, ctrl_z) << 32 | mask(d, ctrl_z) << 48;
        const size_t valid = std::min<size_t>(64, length - word * 64);
        if (valid < 64) z &= (uint64_t{1} << valid) - 1;  // bytes past the end are not read
        if (z == 0) continue;
        return {word * 64 + static_cast<size_t>(__builtin_ctzll(z)), true};
    }
    // The bytes past `length` in the last word are old ones: they only make the hint true.
    return {length, _mm_movemask_epi8(high) != 0};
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
    : bytes(std::make_unique<char[]>(kPaddedSize)),
      lf_bits(std::make_unique<uint64_t[]>(kPaddedSize / 64)) {}

void TextSource::Fill(TextBlock& block) {
    char* const buf = block.bytes.get();
    size_t length = carry_length_;
    std::memcpy(buf, carry_, length);
    carry_length_ = 0;
    const ssize_t got = ReadRetrying(fd_.get(), buf + length, kTextBlockSize - length);
    block.failed = got < 0;
    block.last = got <= 0;
    length += got > 0 ? static_cast<size_t>(got) : 0;
    const Marked marked = MarkBlock(buf, length, block.lf_bits.get());
    if (marked.ctrl_z < length) {
        length = marked.ctrl_z;
        block.last = true;
    }
    // A CR at the end may be the first half of a CR LF pair, and the last bytes may begin
    // a UTF-8 sequence: they wait for the next read.
    size_t keep = 0;
    if (!block.last && length > 0) {
        if (buf[length - 1] == '\r') {
            keep = 1;
        } else if (decode_ && marked.maybe_non_ascii) {
            keep = IncompleteUtf8Tail(buf, length);
        }
    }
    length -= keep;
    std::memcpy(carry_, buf + length, keep);
    carry_length_ = static_cast<uint8_t>(keep);
    if (decode_ && marked.maybe_non_ascii) {
        const size_t decoded = DecodeUtf8InPlace(buf, length);
        // Every decoded character is shorter than its sequence: whatever follows moved.
        if (decoded < length) MarkBlock(buf, decoded, block.lf_bits.get());
        length = decoded;
    }
    block.length = length;
}

void TextReadAhead::Gate::Advance(uint64_t to) {
    count_.store(to);
    const uint64_t wanted = wanted_.load();
    if (wanted != kNobody && to >= wanted) {
        const std::lock_guard lock(mutex_);
        changed_.notify_one();
    }
}

bool TextReadAhead::Gate::WaitFor(uint64_t value, const std::atomic<bool>& stop) {
    for (int spin = 0; spin < 2000; ++spin) {
        if (count_.load(std::memory_order_acquire) >= value) return true;
        if (stop.load(std::memory_order_relaxed)) return false;
        _mm_pause();
    }
    std::unique_lock lock(mutex_);
    // Set before the count is looked at again: an Advance after that look sees it.
    wanted_.store(value);
    changed_.wait(lock, [&] { return count_.load() >= value || stop.load(); });
    wanted_.store(kNobody);
    return count_.load() >= value;
}

void TextReadAhead::Gate::Interrupt() {
    const std::lock_guard lock(mutex_);
    changed_.notify_all();
}

std::unique_ptr<TextReadAhead> TextReadAhead::Start(TextSource& source) {
    auto ahead = std::make_unique<TextReadAhead>(source);
    try {
        const SignalsBlocked blocked;
        ahead->thread_ = std::thread([reader = ahead.get()] { reader->Run(); });
    } catch (const std::system_error&) {
        return nullptr;
    }
    return ahead;
}

TextReadAhead::~TextReadAhead() {
    stop_.store(true);
    released_.Interrupt();
    if (thread_.joinable()) thread_.join();
}

void TextReadAhead::Run() {
    for (uint64_t next = 0;; ++next) {
        // A block is filled again only once the reader released it.
        if (next >= kBlocks && !released_.WaitFor(next - kBlocks + 1, stop_)) return;
        TextBlock& block = blocks_[next % kBlocks];
        source_.Fill(block);
        filled_.Advance(next + 1);
        if (block.last) return;
    }
}

const TextBlock& TextReadAhead::Take() {
    filled_.WaitFor(taken_ + 1, never_);
    return blocks_[taken_++ % kBlocks];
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
