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
// text 128 bytes at a time (bytes::TextChunks): grep calls it once per line piece, whose
// length varies from line to line, and a piece mostly lies in one chunk, so that the walk
// takes no branch that depends on the length. The chunk's blocks are aligned: the text of
// a module was just stored that way (by _fgets, and by AnsiLower where it changed case),
// and a load of exactly a stored block is answered at once, where one across two of them
// waits for the stores to reach the cache. A start counts when the first two bytes of the
// word stand there: the bytes equal to the first one, against those equal to the second
// one a byte on; at the chunk's last byte, against the next chunk's first. The
// comparisons of candidates are budgeted to a few times the text's length, and past that
// (a text and a word made to repeat themselves) memmem's two-way search takes over, so
// every search stays linear in the text.
const char* FindInText(const char* text, std::string_view wanted) {
    using ombrel::bytes::Block;
    using ombrel::bytes::WideMask;
    const Block first = Block::Splat(static_cast<uint8_t>(wanted[0]));  // two bytes at least
    const Block second = Block::Splat(static_cast<uint8_t>(wanted[1]));
    ombrel::bytes::TextChunks chunks(text);
    size_t budget = 64;  // grows by four comparisons a start
    // Whether the word stands at `start`, a candidate; past the budget, memmem answers for
    // the rest of the text, through `found`.
    const char* found = nullptr;
    auto settled = [&](const char* start) {
        if (RestMatches(start, wanted)) {
            found = start;
            return true;
        }
        if (budget < wanted.size()) {
            found = static_cast<const char*>(
                memmem(start, std::strlen(start), wanted.data(), wanted.size()));
            return true;
        }
        budget -= wanted.size();
        return false;
    };
    // Where the word's first two bytes stand, the second one taken a byte on: in the
    // chunk's last block, from a block of NULs, as the next chunk may not be readable.
    const auto pairs = [&](size_t k) {
        const Block next =
            k + 1 < ombrel::bytes::kChunkBlocks ? chunks.block(k + 1) : Block::Splat(0);
        const Block bytes = chunks.block(k);
        return Block::Equal(bytes, first) & Block::Equal(bytes.ByteOn(next), second);
    };
    bool carried = false;  // the last chunk's last byte is the word's first
    for (;;) {
        const char* const at = chunks.at();
        if (carried && at[chunks.first()] == wanted[1] && settled(at + chunks.first() - 1))
            return found;
        budget += 4 * ombrel::bytes::kChunkSize;
        // Most chunks hold no pair at all, in the text or out of it.
        Block any = pairs(0);
        for (size_t k = 1; k < ombrel::bytes::kChunkBlocks; ++k) any = any | pairs(k);
        if (any.TopBits() != 0) {
            // In the last chunk, a start before the NUL has its second byte there too.
            for (WideMask candidates = ombrel::bytes::ChunkTopBits(pairs) & chunks.text_bytes();
                 candidates != 0; candidates &= candidates - 1) {
                if (settled(at + ombrel::bytes::LowestBit(candidates))) return found;
            }
        }
        if (chunks.last()) return nullptr;
        carried = at[ombrel::bytes::kChunkSize - 1] == wanted[0];
        chunks.Next();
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
