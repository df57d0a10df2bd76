// Sixteen bytes at a time for the text routines (line ends, case, searches, the host's
// output): the one block type they share, SSE2 where the compiler targets it and plain
// 64-bit words elsewhere, and the one way a NUL-terminated text is read past its end.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ombrel::bytes {

// One bit a byte of a block: bit k for byte k.
using Mask = uint32_t;
constexpr Mask kWholeBlock = 0xFFFFu;
constexpr size_t kBlockSize = 16;

// The sanitizers cannot know that an aligned block shares its page with the text it
// holds, so they report the bytes past the NUL (or before the start) that such a load
// takes in as a read out of bounds, or, in a freed neighbour, as a use after free. The one
// function of each block that makes that load, LoadAlignedInPage, is left out of their
// checks, the load written in its body (a call from it to a checked function would be
// checked); under a sanitizer it is kept out of line too, so that an inlined copy cannot
// take on the caller's checks.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OMBREL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define OMBREL_SANITIZED 1
#endif
#endif
#if defined(OMBREL_SANITIZED)
#define OMBREL_READS_PAST_THE_END __attribute__((no_sanitize("address", "thread"), noinline))
#else
#define OMBREL_READS_PAST_THE_END __attribute__((no_sanitize("address", "thread")))
#endif

// Plain C++: the block as two 64-bit words, byte k of the block in bits 8k..8k+7 of
// word k / 8 whatever the machine's byte order, worked on a word at a time.
class PlainBlock {
public:
    static PlainBlock Splat(uint8_t byte) {
        const uint64_t word = kOnes * byte;
        return {word, word};
    }
    static PlainBlock Lanes() {  // byte k is k
        return {0x0706050403020100ull, 0x0F0E0D0C0B0A0908ull};
    }
    static PlainBlock Load(const void* at) {  // anywhere the 16 bytes may be read
        uint64_t words[2];
        std::memcpy(words, at, sizeof words);
        return {FromMemory(words[0]), FromMemory(words[1])};
    }
    // The aligned block at `at`, which may reach past the end of the text it holds; only
    // through TextBlocks and TextChunks, and in the host's copy of a short text
    // (shell/output.cpp), which keeps to the page as they do.
    OMBREL_READS_PAST_THE_END static PlainBlock LoadAlignedInPage(const void* at) {
        using Word [[gnu::may_alias]] = uint64_t;
        const auto* words = static_cast<const Word*>(at);
        uint64_t lo = words[0];
        uint64_t hi = words[1];
        if constexpr (std::endian::native == std::endian::big) {
            lo = __builtin_bswap64(lo);
            hi = __builtin_bswap64(hi);
        }
        return {lo, hi};
    }
    void Store(void* at) const {
        const uint64_t words[2] = {FromMemory(lo_), FromMemory(hi_)};
        std::memcpy(at, words, sizeof words);
    }
    void StoreAligned(void* at) const { Store(at); }

    friend PlainBlock operator|(PlainBlock a, PlainBlock b) {
        return {a.lo_ | b.lo_, a.hi_ | b.hi_};
    }
    friend PlainBlock operator&(PlainBlock a, PlainBlock b) {
        return {a.lo_ & b.lo_, a.hi_ & b.hi_};
    }
    friend PlainBlock operator^(PlainBlock a, PlainBlock b) {
        return {a.lo_ ^ b.lo_, a.hi_ ^ b.hi_};
    }
    // a without the bits of `without`.
    static PlainBlock AndNot(PlainBlock without, PlainBlock a) {
        return {a.lo_ & ~without.lo_, a.hi_ & ~without.hi_};
    }
    // Byte by byte, modulo 256.
    friend PlainBlock operator+(PlainBlock a, PlainBlock b) {
        return {Add(a.lo_, b.lo_), Add(a.hi_, b.hi_)};
    }
    // 0xFF where the bytes are equal, else 0.
    static PlainBlock Equal(PlainBlock a, PlainBlock b) {
        return {Spread(ZeroBytes(a.lo_ ^ b.lo_)), Spread(ZeroBytes(a.hi_ ^ b.hi_))};
    }
    // 0xFF where the byte is in first..last, else 0: for ranges of ASCII bytes (last at
    // most 0x7F), the only ones asked for.
    template <uint8_t first, uint8_t last>
    static PlainBlock InRange(PlainBlock a) {
        static_assert(first <= last && last <= 0x7F);
        return {Spread(InRange(a.lo_, first, last)), Spread(InRange(a.hi_, first, last))};
    }
    // The block one byte on: bytes 1..15 of this one, then byte 0 of `next`.
    PlainBlock ByteOn(PlainBlock next) const {
        return {lo_ >> 8 | hi_ << 56, hi_ >> 8 | next.lo_ << 56};
    }
    // The top bit of each byte.
    Mask TopBits() const { return Gather(lo_) | Gather(hi_) << 8; }

private:
    static constexpr uint64_t kOnes = 0x0101010101010101ull;
    static constexpr uint64_t kTops = 0x8080808080808080ull;
    static constexpr uint64_t kLows = 0x7F7F7F7F7F7F7F7Full;

    PlainBlock(uint64_t lo, uint64_t hi) : lo_(lo), hi_(hi) {}

    static uint64_t FromMemory(uint64_t word) {
        if constexpr (std::endian::native == std::endian::big) return __builtin_bswap64(word);
        return word;
    }
    static uint64_t Add(uint64_t a, uint64_t b) {
        return ((a & kLows) + (b & kLows)) ^ ((a ^ b) & kTops);
    }
    // The top bit of each byte that is 0, exactly (no carry from a neighbour).
    static uint64_t ZeroBytes(uint64_t word) { return ~(((word & kLows) + kLows) | word) & kTops; }
    static uint64_t InRange(uint64_t word, uint8_t first, uint8_t last) {
        const uint64_t low = word & kLows;
        const uint64_t from_first = low + kOnes * (0x80u - first);  // top bit: low >= first
        const uint64_t past_last = low + kOnes * (0x7Fu - last);    // top bit: low > last
        return from_first & ~past_last & ~word & kTops;
    }
    static uint64_t Spread(uint64_t tops) { return (tops >> 7) * 0xFF; }  // top bits to bytes
    // The top bits of the eight bytes as bits 0..7: each lands in the top byte of the
    // product at a place of its own, and no two products meet below it.
    static Mask Gather(uint64_t word) {
        return static_cast<Mask>(((word & kTops) * 0x0002040810204081ull) >> 56);
    }

    uint64_t lo_;
    uint64_t hi_;
};

#if defined(__SSE2__)
// The SSE2 block, which every x86-64 processor has.
class Sse2Block {
public:
    // Through a 32-bit word: for a byte not known when compiling, _mm_set1_epi8 may be
    // built through a byte stored on the stack and read back wider, which waits for the
    // store to reach the cache.
    static Sse2Block Splat(uint8_t byte) {
        return Sse2Block(_mm_set1_epi32(static_cast<int>(0x01010101u * byte)));
    }
    static Sse2Block Lanes() {
        return Sse2Block(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    }
    static Sse2Block Load(const void* at) {
        return Sse2Block(_mm_loadu_si128(static_cast<const __m128i*>(at)));
    }
    OMBREL_READS_PAST_THE_END static Sse2Block LoadAlignedInPage(const void* at) {
        return Sse2Block(_mm_load_si128(static_cast<const __m128i*>(at)));
    }
    void Store(void* at) const { _mm_storeu_si128(static_cast<__m128i*>(at), v_); }
    void StoreAligned(void* at) const { _mm_store_si128(static_cast<__m128i*>(at), v_); }

    friend Sse2Block operator|(Sse2Block a, Sse2Block b) {
        return Sse2Block(_mm_or_si128(a.v_, b.v_));
    }
    friend Sse2Block operator&(Sse2Block a, Sse2Block b) {
        return Sse2Block(_mm_and_si128(a.v_, b.v_));
    }
    friend Sse2Block operator^(Sse2Block a, Sse2Block b) {
        return Sse2Block(_mm_xor_si128(a.v_, b.v_));
    }
    static Sse2Block AndNot(Sse2Block without, Sse2Block a) {
        return Sse2Block(_mm_andnot_si128(without.v_, a.v_));
    }
    friend Sse2Block operator+(Sse2Block a, Sse2Block b) {
        return Sse2Block(_mm_add_epi8(a.v_, b.v_));
    }
    static Sse2Block Equal(Sse2Block a, Sse2Block b) {
        return Sse2Block(_mm_cmpeq_epi8(a.v_, b.v_));
    }
    // In signed bytes, c - (first + 128) is below -128 + (last - first + 1) exactly for
    // the bytes first..last.
    template <uint8_t first, uint8_t last>
    static Sse2Block InRange(Sse2Block a) {
        static_assert(first <= last && last <= 0x7F);
        const __m128i shift = _mm_set1_epi8(static_cast<char>(first + 128));
        const __m128i limit = _mm_set1_epi8(static_cast<char>(-128 + (last - first + 1)));
        return Sse2Block(_mm_cmplt_epi8(_mm_sub_epi8(a.v_, shift), limit));
    }
    Sse2Block ByteOn(Sse2Block next) const {
        return Sse2Block(_mm_or_si128(_mm_srli_si128(v_, 1), _mm_slli_si128(next.v_, 15)));
    }
    Mask TopBits() const { return static_cast<Mask>(_mm_movemask_epi8(v_)); }

private:
    explicit Sse2Block(__m128i v) : v_(v) {}
    __m128i v_;
};
#endif

// What the routines use: SSE2 where the target has it, unless the build asks for the
// plain block (-DOMBREL_PLAIN_BLOCKS=ON, to run every test over it on such a machine).
#if defined(__SSE2__) && !defined(OMBREL_PLAIN_BLOCKS)
using Block = Sse2Block;
#else
using Block = PlainBlock;
#endif

// A NUL-terminated text walked through the aligned blocks that hold it, from the one
// holding its start to the one holding its NUL, and never further: the one way the text
// routines find a NUL and stay in the pages of the text. An aligned block never crosses
// into another page, so it may be read whole wherever one of its bytes belongs to the
// text: the bytes past the NUL or before the start come from the same mapped page.
template <class B = Block>
class TextBlocks {
public:
    explicit TextBlocks(const char* text)
        : at_(text - (reinterpret_cast<uintptr_t>(text) % kBlockSize)) {
        Look((kWholeBlock << (text - at_)) & kWholeBlock);
    }

    const char* at() const { return at_; }  // where the block starts, aligned
    const B& bytes() const { return bytes_; }
    bool last() const { return nuls_ != 0; }  // holds the NUL
    // The bytes of the block that belong to the text: from its start, up to its NUL.
    Mask text_bytes() const { return from_ & (last() ? (nuls_ & (0u - nuls_)) - 1 : kWholeBlock); }
    // Where the NUL is; in the last block only.
    const char* nul() const { return at_ + std::countr_zero(nuls_); }
    void Next() {
        at_ += kBlockSize;
        Look(kWholeBlock);
    }

private:
    void Look(Mask from) {
        from_ = from;
        bytes_ = B::LoadAlignedInPage(at_);
        nuls_ = B::Equal(bytes_, B::Splat(0)).TopBits() & from;
    }

    const char* at_;
    Mask from_ = 0;
    Mask nuls_ = 0;
    B bytes_ = B::Splat(0);
};

// Eight blocks at a time: one bit a byte of 128 bytes, bit k for byte k (the 128-bit
// integer that GCC and Clang have on every 64-bit machine).
using WideMask = unsigned __int128;
constexpr size_t kChunkBlocks = 8;
constexpr size_t kChunkSize = kChunkBlocks * kBlockSize;
// The finest page a machine has: a stretch that does not cross a multiple of it stays in
// one page whatever the page size.
constexpr uintptr_t kPageStep = 4096;

// The place of the lowest bit set; `mask` is not 0.
inline size_t LowestBit(WideMask mask) {
    const auto low = static_cast<uint64_t>(mask);
    return low != 0 ? static_cast<size_t>(std::countr_zero(low))
                    : 64 + static_cast<size_t>(std::countr_zero(static_cast<uint64_t>(mask >> 64)));
}

// The top bit of each byte of the chunk's blocks `block_at(0)`..`block_at(7)`, the
// first one's in bits 0..15.
template <class F>
WideMask ChunkTopBits(F block_at) {
    WideMask bits = 0;
    for (size_t k = 0; k < kChunkBlocks; ++k) bits |= WideMask{block_at(k).TopBits()} << (16 * k);
    return bits;
}

// A NUL-terminated text walked 128 bytes at a time, in "chunks" of eight aligned blocks,
// for the texts of about a line that grep lowers and searches: their lengths vary from
// one call to the next, and a walk a block at a time, or 64 bytes at a time, ends after
// a count of turns that cannot be foreseen (a third of the lines of common text pass 64
// bytes), where nearly all such texts lie in one chunk, so that the walk's loop runs
// once. A chunk starts at the block of its first byte of text, unless it would then
// cross a multiple of kPageStep: it then starts further back, at a multiple of 128, and
// so ends at the page's end. Every block it reads lies in a page the text has a byte
// in, the same guarantee as TextBlocks': bytes before the start or past the NUL are read,
// never taken as text. The walk ends in the chunk that holds the NUL.
template <class B = Block>
class TextChunks {
public:
    explicit TextChunks(const char* text) { Look(text); }

    const char* at() const { return at_; }  // where the chunk starts, aligned to 16
    // Bytes 16k..16k+15, loaded again at each call: at hand in the cache, where blocks
    // kept in the walk would be kept in memory by the compiler, and loaded twice.
    B block(size_t k) const { return B::LoadAlignedInPage(at_ + k * kBlockSize); }
    bool last() const { return last_; }  // holds the NUL
    // Where the text goes on in the chunk: bytes before it were in the last chunk.
    size_t first() const { return LowestBit(from_); }
    // The bytes of the chunk that belong to the text: from `first`, up to its NUL.
    WideMask text_bytes() const {
        if (!last_) return from_;
        const WideMask nuls = Nuls();
        return from_ & ((nuls & (WideMask{0} - nuls)) - 1);
    }
    const char* nul() const { return at_ + LowestBit(Nuls()); }  // in the last chunk
    // The top bit of each byte of `of(block)` for the chunk's blocks.
    template <class F>
    WideMask TopBits(F of) const {
        return ChunkTopBits([&](size_t k) { return of(block(k)); });
    }
    // Whether any byte of `of(block)`, in any of the blocks, has its top bit: one
    // gathering instead of eight, for a test that mostly fails.
    template <class F>
    bool AnyTopBit(F of) const {
        B any = of(block(0));
        for (size_t k = 1; k < kChunkBlocks; ++k) any = any | of(block(k));
        return any.TopBits() != 0;
    }
    // The bytes of the chunk equal to those of `splat`, wherever they are.
    WideMask Equal(const B& splat) const {
        return TopBits([&](const B& bytes) { return B::Equal(bytes, splat); });
    }
    void Next() { Look(at_ + kChunkSize); }

private:
    WideMask Nuls() const { return Equal(B::Splat(0)) & from_; }

    // The chunk whose text starts at `text`. Where the text starts at the chunk's start,
    // a NUL anywhere in it ends the text; only otherwise are the NULs placed.
    void Look(const char* text) {
        const uintptr_t address = reinterpret_cast<uintptr_t>(text);
        uintptr_t start = address & ~uintptr_t{kBlockSize - 1};
        if (start % kPageStep > kPageStep - kChunkSize) start = address & ~uintptr_t{kChunkSize - 1};
        at_ = text - (address - start);
        from_ = ~WideMask{0} << (address - start);
        const B zero = B::Splat(0);
        last_ = AnyTopBit([&](const B& bytes) { return B::Equal(bytes, zero); }) &&
                (from_ == ~WideMask{0} || Nuls() != 0);
    }

    const char* at_ = nullptr;
    WideMask from_ = 0;
    bool last_ = false;
};

// strlen, inline: for the short texts that are measured, where a call would cost more
// than the scan.
template <class B = Block>
size_t TextLength(const char* text) {
    TextBlocks<B> blocks(text);
    while (!blocks.last()) blocks.Next();
    return static_cast<size_t>(blocks.nul() - text);
}

}  // namespace ombrel::bytes
