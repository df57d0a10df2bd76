// The support library the command modules import by name: yielding to the host,
// directory tests, string searches and line-by-line text files.
#include "ombkit/ombkit.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>

#include "ombkit/host.h"
#include "platform/dos.h"
#include "platform/drives.h"

namespace ombrel::ombkit {
namespace {
std::function<void()>& YieldHook() {
    static std::function<void()> hook;
    return hook;
}
}  // namespace

void SetYieldHook(std::function<void()> hook) {
    YieldHook() = std::move(hook);
}

}  // namespace ombrel::ombkit

namespace {

// grep calls this once per line piece, so a search must cost little to start. Sixteen
// positions at a time are filtered by the first and the last byte wanted; each
// candidate is compared whole. The comparisons are budgeted to a few times the text's
// length: past that (a text and a word made to repeat themselves), memmem's two-way
// search takes over, so every search stays linear in the text.
const char* FindSubstring(std::string_view text, std::string_view wanted) {
    const size_t m = wanted.size();
    const size_t n = text.size();
    size_t budget = 4 * n + 64;
    auto matches_at = [&](size_t at) {
        return std::memcmp(text.data() + at + 1, wanted.data() + 1, m - 1) == 0;
    };
    auto two_way_from = [&](size_t at) {
        return static_cast<const char*>(memmem(text.data() + at, n - at, wanted.data(), m));
    };
    const size_t positions = n - m + 1;  // where an occurrence can start
    if (positions < 16) {
        for (size_t at = 0; at < positions; ++at) {
            if (text[at] != wanted.front()) continue;
            if (matches_at(at)) return text.data() + at;
            if (budget < m) return two_way_from(at);
            budget -= m;
        }
        return nullptr;
    }
    const __m128i first = _mm_set1_epi8(wanted.front());
    const __m128i last = _mm_set1_epi8(wanted.back());
    // Blocks of sixteen starts; the last block overlaps the one before it, and the
    // starts looked at already are masked out.
    for (size_t done = 0; done < positions;) {
        const size_t at = std::min(done, positions - 16);
        const __m128i heads = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
        const __m128i tails =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at + m - 1));
        auto candidates = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi8(heads, first), _mm_cmpeq_epi8(tails, last))));
        candidates &= ~((1u << (done - at)) - 1);
        for (; candidates != 0; candidates &= candidates - 1) {
            const size_t candidate = at + static_cast<size_t>(__builtin_ctz(candidates));
            if (matches_at(candidate)) return text.data() + candidate;
            if (budget < m) return two_way_from(candidate);
            budget -= m;
        }
        done = at + 16;
    }
    return nullptr;
}

constexpr uintptr_t kPage = 4096;  // the smallest page: no load may reach past one

// The same search in a NUL-terminated text, which is not measured first: the NUL is
// looked for in the blocks of heads and tails (the bytes an occurrence would start and
// end on) that are searched, and only starts before it count. A word of up to 17 bytes
// lies within the heads and the tails of its start, so the text needs no look ahead of
// them; a longer one is first checked to fit. Both blocks are loaded only where they
// stay in one page, so a load past the NUL reaches no unmapped memory, though the
// sanitizer cannot know that; near a page's end, and for a long search, the rest is
// measured.
[[gnu::no_sanitize_address]] const char* FindInText(const char* text, std::string_view wanted) {
    const size_t m = wanted.size();  // at least 2
    if (m > 17 && strnlen(text, m - 1) < m - 1) return nullptr;
    const __m128i first = _mm_set1_epi8(wanted.front());
    const __m128i last = _mm_set1_epi8(wanted.back());
    const __m128i zero = _mm_setzero_si128();
    size_t budget = 64;  // grows by four comparisons a start, as FindSubstring's
    for (size_t at = 0;; at += 16) {
        const char* const heads_at = text + at;
        if ((reinterpret_cast<uintptr_t>(heads_at) & (kPage - 1)) + m + 15 > kPage) {
            const size_t rest = std::strlen(heads_at);
            return rest < m ? nullptr : FindSubstring({heads_at, rest}, wanted);
        }
        const __m128i heads = _mm_loadu_si128(reinterpret_cast<const __m128i*>(heads_at));
        const __m128i tails = _mm_loadu_si128(reinterpret_cast<const __m128i*>(heads_at + m - 1));
        const auto head_nuls =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(heads, zero)));
        // The text ends before an occurrence could end: the tails lie past its end.
        if (head_nuls != 0 && static_cast<size_t>(__builtin_ctz(head_nuls)) < m - 1) return nullptr;
        const auto tail_nuls =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(tails, zero)));
        auto candidates = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi8(heads, first), _mm_cmpeq_epi8(tails, last))));
        if (tail_nuls != 0) candidates &= (1u << __builtin_ctz(tail_nuls)) - 1;
        budget += 4 * 16;
        for (; candidates != 0; candidates &= candidates - 1) {
            const size_t candidate = at + static_cast<size_t>(__builtin_ctz(candidates));
            if (std::memcmp(text + candidate + 1, wanted.data() + 1, m - 1) == 0)
                return text + candidate;
            if (budget < m) {
                const size_t rest = std::strlen(text + candidate);
                return static_cast<const char*>(memmem(text + candidate, rest, wanted.data(), m));
            }
            budget -= m;
        }
        if (tail_nuls != 0) return nullptr;
    }
}

// strlen of a short text, without a call: the aligned block that holds its start, and
// those after it (an aligned load stays in its page).
[[gnu::no_sanitize_address]] size_t ShortLength(const char* text) {
    const auto misalign = static_cast<unsigned>(reinterpret_cast<uintptr_t>(text) & 15);
    const char* block = text - misalign;
    const __m128i zero = _mm_setzero_si128();
    unsigned nuls = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(
                        _mm_load_si128(reinterpret_cast<const __m128i*>(block)), zero))) &
                    (0xFFFFu << misalign);
    while (nuls == 0) {
        block += 16;
        nuls = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(block)), zero)));
    }
    return static_cast<size_t>(block + __builtin_ctz(nuls) - text);
}

}  // namespace

void YIELDTOOTHERS(void) {
    if (const auto& hook = ombrel::ombkit::YieldHook(); hook) hook();
}

int16_t ISDIRECTORY(LPCSTR path) {
    // The empty text names nothing, not the current directory.
    return path != nullptr && path[0] != '\0' && ombrel::dos::IsDirectoryPath(path) ? 1 : 0;
}

LPSTR LSTRCHR(LPCSTR text, int16_t character) {
    const auto wanted = static_cast<unsigned char>(character);
    if (text == nullptr || wanted == 0) return nullptr;
    return const_cast<LPSTR>(std::strchr(text, wanted));
}

LPSTR LSTRSTR(LPCSTR text, LPCSTR wanted) {
    if (text == nullptr || wanted == nullptr) return nullptr;
    const size_t wanted_length = ShortLength(wanted);
    if (wanted_length == 0) return const_cast<LPSTR>(text);
    if (wanted_length == 1) return const_cast<LPSTR>(std::strchr(text, wanted[0]));
    return const_cast<LPSTR>(FindInText(text, {wanted, wanted_length}));
}

HLFILE LFOPEN(LPCSTR path, LPCSTR mode) {
    return _fopen(path, mode);
}

LPSTR LFGETS(LPSTR buffer, int16_t size, HLFILE file) {
    return _fgetline(buffer, size, file);
}

void LFCLOSE(HLFILE file) {
    if (file != nullptr) _fclose(file);
}
