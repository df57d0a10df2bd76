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
#include "platform/api/dos.h"
#include "platform/dos/paths/drives.h"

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

// Whether `wanted` (past its first two bytes) follows at `start`: byte by byte, so that
// the NUL of a shorter text ends it, since `wanted` holds none.
bool RestMatches(const char* start, std::string_view wanted) {
    for (size_t k = 2; k < wanted.size(); ++k)
        if (start[k] != wanted[k]) return false;
    return true;
}

// LSTRSTR's search in a NUL-terminated text, which is not measured first. Only whole
// aligned blocks are loaded: the text of a module was just stored that way (by _fgets,
// and by AnsiLower where it changed case), and a load of exactly a stored block is
// answered at once, where one across two of them waits for the stores to reach the
// cache. A block gives sixteen starts and, shifted together with the next block, the
// bytes after them: a start counts when the first two bytes of the word stand there.
// The next block is loaded only while the text goes on into it, so no load reaches a
// page the text does not touch, though the sanitizer cannot know that. grep calls this
// once per line piece, so it must cost little to start; the comparisons of candidates
// are budgeted to a few times the text's length, and past that (a text and a word made
// to repeat themselves) memmem's two-way search takes over, so every search stays
// linear in the text.
[[gnu::no_sanitize_address]] const char* FindInText(const char* text, std::string_view wanted) {
    const __m128i first = _mm_set1_epi8(wanted[0]);  // the word has two bytes at least
    const __m128i second = _mm_set1_epi8(wanted[1]);
    const __m128i zero = _mm_setzero_si128();
    const auto misalign = static_cast<unsigned>(reinterpret_cast<uintptr_t>(text) & 15);
    const char* block = text - misalign;
    __m128i bytes = _mm_load_si128(reinterpret_cast<const __m128i*>(block));
    unsigned from_start = 0xFFFFu << misalign;
    size_t budget = 64;  // grows by four comparisons a start
    for (;;) {
        const auto nuls =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero))) & from_start;
        const __m128i next =
            nuls == 0 ? _mm_load_si128(reinterpret_cast<const __m128i*>(block + 16)) : zero;
        const __m128i seconds = _mm_or_si128(_mm_srli_si128(bytes, 1), _mm_slli_si128(next, 15));
        auto candidates = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
                              _mm_cmpeq_epi8(bytes, first), _mm_cmpeq_epi8(seconds, second)))) &
                          from_start;
        // A start before the NUL has its second byte in this block too.
        if (nuls != 0) candidates &= (1u << __builtin_ctz(nuls)) - 1;
        budget += 4 * 16;
        for (; candidates != 0; candidates &= candidates - 1) {
            const char* const start = block + __builtin_ctz(candidates);
            if (RestMatches(start, wanted)) return start;
            if (budget < wanted.size()) {
                return static_cast<const char*>(
                    memmem(start, std::strlen(start), wanted.data(), wanted.size()));
            }
            budget -= wanted.size();
        }
        if (nuls != 0) return nullptr;
        block += 16;
        bytes = next;
        from_start = 0xFFFFu;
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
