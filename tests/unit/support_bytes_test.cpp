// The shared sixteen-byte blocks (platform/support/bytes.h): each operation of both the
// plain and the SSE2 block held to a byte-by-byte reading, and the walk of a
// NUL-terminated text through its aligned blocks, up to a page with nothing behind it.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "platform/support/bytes.h"
#include "tests/support/guarded_page.h"

namespace {

using ombrel::bytes::kBlockSize;
using ombrel::bytes::Mask;
using ombrel::bytes::TextBlocks;
using Bytes = std::array<uint8_t, kBlockSize>;

template <class B>
Bytes BytesOf(const B& block) {
    Bytes out{};
    block.Store(out.data());
    return out;
}

template <class B>
B BlockOf(const Bytes& bytes) {
    return B::Load(bytes.data());
}

std::string Hex(const Bytes& bytes) {
    std::string out;
    for (const uint8_t byte : bytes) {
        static constexpr char kDigits[] = "0123456789abcdef";
        out += kDigits[byte >> 4];
        out += kDigits[byte & 15];
        out += ' ';
    }
    return out;
}

// Blocks that reach every corner: random bytes, with the bytes the operations look for
// (0, 0x7F, 0x80, 0xFF, the ends of the ASCII letter ranges) mixed in often.
std::vector<Bytes> SampleBlocks() {
    std::mt19937 random(20240611);
    constexpr uint8_t kEdges[] = {0x00, 0x01, 0x40, 0x41, 0x5A, 0x5B, 0x60, 0x61,
                                  0x7A, 0x7B, 0x7F, 0x80, 0xC1, 0xDA, 0xE1, 0xFF};
    std::vector<Bytes> blocks;
    for (int n = 0; n < 2000; ++n) {
        Bytes bytes{};
        for (uint8_t& byte : bytes)
            byte = random() % 2 != 0 ? kEdges[random() % std::size(kEdges)]
                                     : static_cast<uint8_t>(random());
        blocks.push_back(bytes);
    }
    for (unsigned value = 0; value < 256; ++value) {
        Bytes same{};
        same.fill(static_cast<uint8_t>(value));
        blocks.push_back(same);
    }
    return blocks;
}

template <class B>
class BlockTest : public ::testing::Test {};

#if defined(__SSE2__)
using BlockTypes = ::testing::Types<ombrel::bytes::PlainBlock, ombrel::bytes::Sse2Block>;
#else
using BlockTypes = ::testing::Types<ombrel::bytes::PlainBlock>;
#endif
class BlockNames {
public:
    template <class B>
    static std::string GetName(int) {
        return std::is_same_v<B, ombrel::bytes::PlainBlock> ? "Plain" : "Sse2";
    }
};
TYPED_TEST_SUITE(BlockTest, BlockTypes, BlockNames);

TYPED_TEST(BlockTest, EachOperationDoesWhatItDoesToEachByte) {
    using B = TypeParam;
    const std::vector<Bytes> samples = SampleBlocks();
    for (size_t n = 0; n < samples.size(); ++n) {
        const Bytes& a = samples[n];
        const Bytes& b = samples[(n * 7 + 3) % samples.size()];
        const B block_a = BlockOf<B>(a);
        const B block_b = BlockOf<B>(b);
        Bytes equal{}, sum{}, or_bytes{}, and_bytes{}, xor_bytes{}, and_not{}, upper{}, lower{},
            byte_on{};
        Mask top = 0;
        for (size_t k = 0; k < kBlockSize; ++k) {
            equal[k] = a[k] == b[k] ? 0xFF : 0;
            sum[k] = static_cast<uint8_t>(a[k] + b[k]);
            or_bytes[k] = a[k] | b[k];
            and_bytes[k] = a[k] & b[k];
            xor_bytes[k] = a[k] ^ b[k];
            and_not[k] = static_cast<uint8_t>(b[k] & ~a[k]);
            upper[k] = a[k] >= 'A' && a[k] <= 'Z' ? 0xFF : 0;
            lower[k] = a[k] >= 'a' && a[k] <= 'z' ? 0xFF : 0;
            byte_on[k] = k + 1 < kBlockSize ? a[k + 1] : b[0];
            top |= static_cast<Mask>(a[k] >> 7) << k;
        }
        const std::string of = "a = " + Hex(a) + "\nb = " + Hex(b);
        EXPECT_EQ(BytesOf(B::Equal(block_a, block_b)), equal) << "Equal of\n" << of;
        EXPECT_EQ(BytesOf(block_a + block_b), sum) << "a + b of\n" << of;
        EXPECT_EQ(BytesOf(block_a | block_b), or_bytes) << "a | b of\n" << of;
        EXPECT_EQ(BytesOf(block_a & block_b), and_bytes) << "a & b of\n" << of;
        EXPECT_EQ(BytesOf(block_a ^ block_b), xor_bytes) << "a ^ b of\n" << of;
        EXPECT_EQ(BytesOf(B::AndNot(block_a, block_b)), and_not) << "AndNot of\n" << of;
        EXPECT_EQ(BytesOf((B::template InRange<'A', 'Z'>(block_a))), upper) << "A..Z of\n" << of;
        EXPECT_EQ(BytesOf((B::template InRange<'a', 'z'>(block_a))), lower) << "a..z of\n" << of;
        EXPECT_EQ(BytesOf(block_a.ByteOn(block_b)), byte_on) << "a one byte on into b of\n" << of;
        EXPECT_EQ(block_a.TopBits(), top) << "TopBits of\n" << of;
    }
}

TYPED_TEST(BlockTest, SplatAndLanesFillTheBlock) {
    using B = TypeParam;
    Bytes lanes{};
    for (size_t k = 0; k < kBlockSize; ++k) lanes[k] = static_cast<uint8_t>(k);
    EXPECT_EQ(BytesOf(B::Lanes()), lanes);
    for (unsigned value = 0; value < 256; ++value) {
        Bytes same{};
        same.fill(static_cast<uint8_t>(value));
        EXPECT_EQ(BytesOf(B::Splat(static_cast<uint8_t>(value))), same) << "Splat of " << value;
    }
}

// Walks `text` and checks what the walk reports against where the text is: the blocks
// from the one holding the start to the one holding the NUL, the text's bytes marked in
// each and only those, the NUL where it is.
template <class B>
void ExpectWalk(const char* text, size_t length, const std::string& where) {
    const char* const first_block = text - reinterpret_cast<uintptr_t>(text) % kBlockSize;
    const char* const nul = text + length;
    TextBlocks<B> blocks(text);
    for (const char* at = first_block;; at += kBlockSize) {
        ASSERT_EQ(blocks.at(), at) << where;
        Mask expected = 0;
        for (size_t k = 0; k < kBlockSize; ++k)
            if (at + k >= text && at + k < nul) expected |= Mask{1} << k;
        EXPECT_EQ(blocks.text_bytes(), expected) << where << ", block at +" << at - first_block;
        const bool last = nul < at + kBlockSize;
        ASSERT_EQ(blocks.last(), last) << where << ", block at +" << at - first_block;
        if (last) break;
        blocks.Next();
    }
    EXPECT_EQ(blocks.nul(), nul) << where;
    EXPECT_EQ(ombrel::bytes::TextLength<B>(text), length) << where;
}

// Every start within a block and every length up to three blocks, in a buffer aligned to
// 16 whose other bytes are NULs: a NUL before the start must not end the text.
TYPED_TEST(BlockTest, WalkFindsTheNulAtEveryOffsetFromABlockStart) {
    alignas(16) char buffer[96];
    for (size_t start = 0; start < kBlockSize; ++start) {
        for (size_t length = 0; length < 48; ++length) {
            std::memset(buffer, 0, sizeof buffer);
            std::memset(buffer + start, 0xE9, length);  // above 0x7F, no byte is a NUL
            ExpectWalk<TypeParam>(
                buffer + start, length,
                "start " + std::to_string(start) + ", length " + std::to_string(length));
        }
    }
}

// The NUL 0..47 bytes before the end of a page with no page behind it, the text starting
// anywhere in its block: no load may reach the unmapped page.
TYPED_TEST(BlockTest, WalkStaysInThePageOfTheNul) {
    const ombrel::test::GuardedPage page;
    ASSERT_TRUE(page.ok());
    for (size_t from_end = 1; from_end <= 48; ++from_end) {
        for (size_t length = 0; length < 40; ++length) {
            const char* const text = page.Place(std::string(length, 'x'), from_end, 'y');
            ExpectWalk<TypeParam>(text, length,
                                  "NUL " + std::to_string(from_end - 1) +
                                      " bytes before the page end, length " +
                                      std::to_string(length));
        }
    }
}

// Heap texts of every short length, each in an allocation of exactly its size: the walk
// reads the rest of the last aligned block, which the sanitizers must not report.
TYPED_TEST(BlockTest, WalkReadsHeapTextsOfEveryLength) {
    for (size_t length = 0; length < 48; ++length) {
        const std::unique_ptr<char[]> text(new char[length + 1]);
        std::memset(text.get(), 'a', length);
        text[length] = '\0';
        ExpectWalk<TypeParam>(text.get(), length, "heap text of " + std::to_string(length));
    }
}

// Walks `text` by chunks and checks each against where the text is: every chunk starts
// on a block and stays short of a multiple of the page step; its text bytes are the ones
// of the text it holds that no earlier chunk had, in order, and so the chunks mark each
// byte of the text once; the chunk that holds the NUL is the last and places it.
template <class B>
void ExpectChunkWalk(const char* text, size_t length, const std::string& where) {
    using ombrel::bytes::kChunkSize;
    using ombrel::bytes::WideMask;
    const char* const nul = text + length;
    const char* next = text;  // the first byte of the text no chunk has marked yet
    ombrel::bytes::TextChunks<B> chunks(text);
    for (int turn = 0; turn < 16; ++turn) {
        const char* const at = chunks.at();
        const auto address = reinterpret_cast<uintptr_t>(at);
        ASSERT_EQ(address % kBlockSize, 0u) << where;
        ASSERT_EQ(address / ombrel::bytes::kPageStep,
                  (address + kChunkSize - 1) / ombrel::bytes::kPageStep)
            << where << ": the chunk at +" << at - text << " crosses a page step";
        ASSERT_TRUE(at <= next && next < at + kChunkSize) << where << ", chunk at +" << at - text;
        WideMask expected = 0;
        for (size_t k = 0; k < kChunkSize; ++k)
            if (at + k >= next && at + k < nul) expected |= WideMask{1} << k;
        EXPECT_EQ(chunks.text_bytes(), expected) << where << ", chunk at +" << at - text;
        EXPECT_EQ(chunks.first(), static_cast<size_t>(next - at)) << where;
        const bool last = nul < at + kChunkSize;
        ASSERT_EQ(chunks.last(), last) << where << ", chunk at +" << at - text;
        if (last) {
            EXPECT_EQ(chunks.nul(), nul) << where;
            return;
        }
        next = at + kChunkSize;
        chunks.Next();
    }
    FAIL() << where << ": the walk did not end";
}

// Every start in a chunk and lengths up to past two chunks, in a buffer of NULs aligned
// to its page step: a NUL before the start, in the chunk, must not end the text; texts at
// the end of the buffer's page start their chunks further back.
TYPED_TEST(BlockTest, ChunkWalkFindsTheNulAtEveryOffset) {
    const ombrel::test::GuardedPage page;
    ASSERT_TRUE(page.ok());
    using ombrel::bytes::kChunkSize;
    for (const size_t region : {size_t{0}, page.size() - kChunkSize}) {
        for (size_t start = 0; start < kChunkSize + 16; ++start) {
            for (size_t length = 0; length < 2 * kChunkSize + 12; ++length) {
                if (region + start + length >= page.size()) continue;
                char* const buffer = page.base() + region;
                std::memset(buffer, 0, page.size() - region);
                std::memset(buffer + start, 0xE9, length);
                ExpectChunkWalk<TypeParam>(buffer + start, length,
                                           "region +" + std::to_string(region) + ", start " +
                                               std::to_string(start) + ", length " +
                                               std::to_string(length));
            }
        }
    }
}

// The NUL up to a chunk and more before the end of a page with no page behind it, the
// text starting anywhere before it: no chunk may reach the unmapped page.
TYPED_TEST(BlockTest, ChunkWalkStaysInThePageOfTheNul) {
    const ombrel::test::GuardedPage page;
    ASSERT_TRUE(page.ok());
    using ombrel::bytes::kChunkSize;
    for (size_t from_end = 1; from_end <= kChunkSize + 2; ++from_end) {
        for (size_t length = 0; length < 2 * kChunkSize + 12; ++length) {
            const char* const text = page.Place(std::string(length, 'x'), from_end, 'y');
            ExpectChunkWalk<TypeParam>(text, length,
                                       "NUL " + std::to_string(from_end - 1) +
                                           " bytes before the page end, length " +
                                           std::to_string(length));
        }
    }
}

}  // namespace
