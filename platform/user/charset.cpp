// The Windows character set (Windows-1252): case mapping and the collation of lstrcmp.
// Every table is built at compile time; AnsiLower runs over each line grep reads and
// lstrcmp under every sort of a directory listing, so both are one table look-up a byte.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/api/user.h"
#include "platform/support/bytes.h"

namespace {

using ByteTable = std::array<uint8_t, 256>;

// The upper case letters of Windows-1252; LowerOf gives each one its lower case.
constexpr bool IsUpperLetter(unsigned c) {
    return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || c == 0x8A ||
           c == 0x8C || c == 0x8E || c == 0x9F;
}

constexpr unsigned LowerOf(unsigned upper) {
    if (upper == 0x9F) return 0xFF;                                            // Y diaeresis
    if (upper == 0x8A || upper == 0x8C || upper == 0x8E) return upper + 0x10;  // S, OE, Z caron
    return upper + 0x20;
}

constexpr ByteTable MakeLowerTable() {
    ByteTable table{};
    for (unsigned c = 0; c < 256; ++c) table[c] = static_cast<uint8_t>(c);
    for (unsigned c = 0; c < 256; ++c)
        if (IsUpperLetter(c)) table[c] = static_cast<uint8_t>(LowerOf(c));
    return table;
}

constexpr ByteTable MakeUpperTable() {
    ByteTable table{};
    for (unsigned c = 0; c < 256; ++c) table[c] = static_cast<uint8_t>(c);
    for (unsigned c = 0; c < 256; ++c)
        if (IsUpperLetter(c)) table[LowerOf(c)] = static_cast<uint8_t>(c);
    return table;
}

constexpr ByteTable kLower = MakeLowerTable();
constexpr ByteTable kUpper = MakeUpperTable();

constexpr bool IsLetter(unsigned c) {
    return kLower[c] != kUpper[c] || c == 0xDF;
}
constexpr bool IsDigit(unsigned c) {
    return c >= '0' && c <= '9';
}

// Primary weights: the end of the string, then punctuation and the other characters by
// code, then the digits, then the letters without case: A-Z, and the accented letters
// after Z by the code of their upper case.
using WeightTable = std::array<uint16_t, 256>;

constexpr WeightTable MakePrimaryTable() {
    WeightTable table{};
    uint16_t next = 1;  // 0 is the terminating NUL: a prefix sorts first
    for (unsigned c = 1; c < 256; ++c)
        if (!IsLetter(c) && !IsDigit(c)) table[c] = next++;
    for (unsigned c = '0'; c <= '9'; ++c) table[c] = next++;
    for (unsigned c = 'A'; c <= 'Z'; ++c) table[c] = next++;
    for (unsigned c = 0x80; c < 256; ++c)
        if (IsLetter(c) && kUpper[c] == c) table[c] = next++;
    for (unsigned c = 1; c < 256; ++c)
        if (IsLetter(c) && kUpper[c] != c) table[c] = table[kUpper[c]];
    return table;
}

constexpr WeightTable kPrimary = MakePrimaryTable();

// Secondary weight: on a primary tie the upper case letter comes first.
constexpr bool IsLowerLetter(unsigned c) {
    return IsLetter(c) && kUpper[c] != c;
}

// Text is mostly ASCII: 128 bytes at a time (bytes::TextChunks, so that the line of text
// grep lowers is mostly one turn of the loop), and in a chunk with nothing to change
// nothing more is done; else a block at a time, case changes by block arithmetic (a byte
// of first..last gains or loses 0x20), and a block with any other byte through the
// table. Only a block with a byte to change is stored, whole only when all of it is
// text, else only the bytes that change: nothing before the start or past the NUL is
// written.
template <const ByteTable& table, uint8_t first, uint8_t last>
char* MapInPlace(char* text) {
    using ombrel::bytes::Block;
    if (text == nullptr) return nullptr;
    const Block case_bit = Block::Splat(0x20);
    for (ombrel::bytes::TextChunks chunks(text);; chunks.Next()) {
        const auto to_change = [](const Block& block) {
            return block | Block::InRange<first, last>(block);
        };
        // Most chunks have nothing to change, in the text or out of it.
        if (!chunks.AnyTopBit(to_change)) {
            if (chunks.last()) return text;
            continue;
        }
        const ombrel::bytes::WideMask in_text = chunks.text_bytes();
        const ombrel::bytes::WideMask to_look_at = chunks.TopBits(to_change) & in_text;
        for (size_t k = 0; k < ombrel::bytes::kChunkBlocks && to_look_at >> (k * 16) != 0; ++k) {
            auto* const p = reinterpret_cast<unsigned char*>(
                const_cast<char*>(chunks.at() + k * ombrel::bytes::kBlockSize));
            const Block block = chunks.block(k);
            const auto block_in_text = static_cast<ombrel::bytes::Mask>(in_text >> (k * 16) & 0xFFFF);
            const Block in_range = Block::InRange<first, last>(block);
            const unsigned high = block.TopBits() & block_in_text;
            const unsigned changed = in_range.TopBits() & block_in_text;
            if (high != 0) {
                for (unsigned bits = block_in_text; bits != 0; bits &= bits - 1) {
                    const int i = std::countr_zero(bits);
                    p[i] = table[p[i]];
                }
            } else if (changed != 0 && block_in_text == ombrel::bytes::kWholeBlock) {
                (block ^ (in_range & case_bit)).StoreAligned(p);
            } else {
                // The bytes that change, and none other: a store of unchanged bytes would
                // only hold up the next reader's loads.
                for (unsigned bits = changed; bits != 0; bits &= bits - 1)
                    p[std::countr_zero(bits)] ^= 0x20;
            }
        }
        if (chunks.last()) return text;
    }
}

const unsigned char* Bytes(const char* text) {
    return reinterpret_cast<const unsigned char*>(text == nullptr ? "" : text);
}

// Compares by primary weight; on a full primary tie the first case difference decides
// (when `with_case`). Equal bytes have equal weights, so they are passed over directly.
int16_t Collate(const char* a_text, const char* b_text, bool with_case) {
    const unsigned char* a = Bytes(a_text);
    const unsigned char* b = Bytes(b_text);
    int16_t case_order = 0;
    for (;; ++a, ++b) {
        if (*a == *b) {
            if (*a == 0) return case_order;
            continue;
        }
        const uint16_t wa = kPrimary[*a];
        const uint16_t wb = kPrimary[*b];
        if (wa != wb) return wa < wb ? -1 : 1;
        // Same letter, different case.
        if (with_case && case_order == 0) case_order = IsLowerLetter(*a) ? 1 : -1;
    }
}

}  // namespace

extern "C" {

/* AnsiLower (USER.432) */
LPSTR AnsiLower(LPSTR text) {
    return MapInPlace<kLower, 'A', 'Z'>(text);
}
/* AnsiUpper (USER.431) */
LPSTR AnsiUpper(LPSTR text) {
    return MapInPlace<kUpper, 'a', 'z'>(text);
}

/* lstrcmp (USER.430) */
int16_t lstrcmp(LPCSTR a, LPCSTR b) {
    return Collate(a, b, true);
}
/* lstrcmpi (USER.471) */
int16_t lstrcmpi(LPCSTR a, LPCSTR b) {
    return Collate(a, b, false);
}

}  // extern "C"
