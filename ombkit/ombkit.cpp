// The support library the command modules import by name: yielding to the host,
// directory tests, string searches and line-by-line text files.
#include "ombkit/ombkit.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>

#include "ombkit/host.h"
#include "platform/api/dos.h"
#include "platform/dos/paths/drives.h"
#include "platform/support/bytes.h"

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

// LSTRSTR's search in a NUL-terminated text, which is not measured first. It walks the
// text's aligned blocks: the text of a module was just stored that way (by _fgets, and
// by AnsiLower where it changed case), and a load of exactly a stored block is answered
// at once, where one across two of them waits for the stores to reach the cache. A block
// gives sixteen starts and, shifted together with the next block, the bytes after them:
// a start counts when the first two bytes of the word stand there. The next block is
// taken only while the text goes on into it. grep calls this once per line piece, so it
// must cost little to start; the comparisons of candidates are budgeted to a few times
// the text's length, and past that (a text and a word made to repeat themselves)
// memmem's two-way search takes over, so every search stays linear in the text.
const char* FindInText(const char* text, std::string_view wanted) {
    using ombrel::bytes::Block;
    const Block first = Block::Splat(static_cast<uint8_t>(wanted[0]));  // two bytes at least
    const Block second = Block::Splat(static_cast<uint8_t>(wanted[1]));
    ombrel::bytes::TextBlocks blocks(text);
    size_t budget = 64;  // grows by four comparisons a start
    for (;;) {
        const char* const block = blocks.at();
        const Block bytes = blocks.bytes();
        const bool last = blocks.last();
        // In the last block, a start before the NUL has its second byte there too.
        auto candidates = blocks.text_bytes();
        if (!last) blocks.Next();
        const Block next = last ? Block::Splat(0) : blocks.bytes();
        candidates &=
            (Block::Equal(bytes, first) & Block::Equal(bytes.ByteOn(next), second)).TopBits();
        budget += 4 * 16;
        for (; candidates != 0; candidates &= candidates - 1) {
            const char* const start = block + std::countr_zero(candidates);
            if (RestMatches(start, wanted)) return start;
            if (budget < wanted.size()) {
                return static_cast<const char*>(
                    memmem(start, std::strlen(start), wanted.data(), wanted.size()));
            }
            budget -= wanted.size();
        }
        if (last) return nullptr;
    }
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
    const size_t wanted_length = ombrel::bytes::TextLength(wanted);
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
