// The Windows character set (Windows-1252): case mapping and the collation of lstrcmp.
// Every table is built at compile time; AnsiLower runs over each line grep reads and
// lstrcmp under every sort of a directory listing, so both are one table look-up a byte.
#include <emmintrin.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/user.h"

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

// Text is mostly ASCII: sixteen, then eight ASCII bytes at a time change case by
// vector and word arithmetic (a byte of first..last gains or loses 0x20); a block with
// any other byte goes through the table byte by byte.
template <const ByteTable& table, uint8_t first, uint8_t last>
char* MapInPlace(char* text) {
    if (text == nullptr) return nullptr;
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    auto* p = reinterpret_cast<unsigned char*>(text);
    auto* const end = p + std::strlen(text);
    // In signed bytes, c - (first + 128) is below -128 + (last - first + 1) exactly for
    // the bytes first..last.
    const __m128i shift = _mm_set1_epi8(static_cast<char>(first + 128));
    const __m128i limit = _mm_set1_epi8(static_cast<char>(-128 + (last - first + 1)));
    const __m128i case_bit = _mm_set1_epi8(0x20);
    for (; end - p >= 16; p += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (_mm_movemask_epi8(block) != 0) {
            for (int k = 0; k < 16; ++k) p[k] = table[p[k]];
            continue;
        }
        const __m128i in_range = _mm_cmplt_epi8(_mm_sub_epi8(block, shift), limit);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                         _mm_xor_si128(block, _mm_and_si128(in_range, case_bit)));
    }
    for (; end - p >= 8; p += 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        if ((word & kHigh) == 0) {
            // Bit 7 of a byte of (word + 0x80 - first) is set from `first` on, and of
            // (word + 0x7F - last) above `last`: no byte carries into the next.
            const uint64_t from_first = word + (0x80 - first) * kOnes;
            const uint64_t after_last = word + (0x7F - last) * kOnes;
            word ^= (from_first & ~after_last & kHigh) >> 2;
            std::memcpy(p, &word, 8);
        } else {
            for (int k = 0; k < 8; ++k) p[k] = table[p[k]];
        }
    }
    for (; p < end; ++p) *p = table[*p];
    return text;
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
