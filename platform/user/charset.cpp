// The Windows character set (Windows-1252): case mapping and the collation of lstrcmp.
// Every table is built at compile time; AnsiLower runs over each line grep reads and
// lstrcmp under every sort of a directory listing, so both are one table look-up a byte.
#include <emmintrin.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/api/user.h"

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

constexpr uintptr_t kPage = 4096;  // the smallest page: no load may reach past one

// Text is mostly ASCII: sixteen bytes at a time change case by vector arithmetic (a
// byte of first..last gains or loses 0x20), the NUL found in the same pass; a block with
// any other byte goes through the table. Only a block with a byte to change is stored,
// and in the last block only the bytes that change.
// A block is loaded only where it does not reach into the next page, so a load past
// the NUL stays in mapped memory, though the sanitizer cannot know that; nothing is
// stored past the NUL.
template <const ByteTable& table, uint8_t first, uint8_t last>
[[gnu::no_sanitize_address]] char* MapInPlace(char* text) {
    if (text == nullptr) return nullptr;
    auto* p = reinterpret_cast<unsigned char*>(text);
    // In signed bytes, c - (first + 128) is below -128 + (last - first + 1) exactly for
    // the bytes first..last.
    const __m128i shift = _mm_set1_epi8(static_cast<char>(first + 128));
    const __m128i limit = _mm_set1_epi8(static_cast<char>(-128 + (last - first + 1)));
    const __m128i case_bit = _mm_set1_epi8(0x20);
    const __m128i zero = _mm_setzero_si128();
    for (;;) {
        const uintptr_t offset = reinterpret_cast<uintptr_t>(p) & (kPage - 1);
        if (offset > kPage - 16) {
            for (unsigned char* const page_end = p + (kPage - offset); p < page_end; ++p) {
                if (*p == 0) return text;
                *p = table[*p];
            }
            continue;
        }
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const auto nuls = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, zero)));
        const unsigned before_nul = nuls != 0 ? (nuls & (0u - nuls)) - 1 : 0xFFFFu;
        const __m128i in_range = _mm_cmplt_epi8(_mm_sub_epi8(block, shift), limit);
        const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(block)) & before_nul;
        const unsigned changed = static_cast<unsigned>(_mm_movemask_epi8(in_range)) & before_nul;
        if (high != 0) {
            for (int k = 0; k < 16 && ((before_nul >> k) & 1) != 0; ++k) p[k] = table[p[k]];
        } else if (changed != 0 && nuls == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                             _mm_xor_si128(block, _mm_and_si128(in_range, case_bit)));
        } else {
            // The bytes that change, and none other: a store of unchanged bytes would only
            // hold up the next reader's loads.
            for (unsigned bits = changed; bits != 0; bits &= bits - 1)
                p[__builtin_ctz(bits)] ^= 0x20;
        }
        if (nuls != 0) return text;
        p += 16;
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
