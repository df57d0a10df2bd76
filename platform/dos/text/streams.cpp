// Buffered text-mode reading (_fopen "r", _fgets, _fgetline) over the blocks of
// dos_text_blocks: a line call finds its end in the block's list of LFs and copies once,
// dropping the CR that stands right before the LF.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <thread>

#include "platform/api/dos.h"
#include "platform/api/kernel.h"
#include "platform/dos/cancel.h"
#include "platform/dos/files/entry_point.h"
#include "platform/dos/files/handles.h"
#include "platform/dos/files/io_faults.h"
#include "platform/dos/text/blocks.h"
#include "platform/dos/text/encoding.h"
#include "platform/support/bytes.h"

struct DOSFILE {
    explicit DOSFILE(ombrel::dos::TextSource from) : source(std::move(from)) {}

    ombrel::dos::TextSource source;
    bool long_stream = false;  // worth a read-ahead thread
    // Without read-ahead, the one block every read fills.
    std::unique_ptr<ombrel::dos::TextBlock> own;
    // Declared after the source, so it is stopped before the source closes.
    std::unique_ptr<ombrel::dos::TextReadAhead> ahead;
    const ombrel::dos::TextBlock* block = nullptr;  // being read; none before the first read
    const char* bytes = nullptr;                    // its bytes
    size_t position = 0;
    size_t end = 0;
    uint32_t next_lf = 0;  // in the block's list of LFs
    bool at_end = false;   // no more reads: end of file, 0x1A, or a read error
    bool failed = false;
};

namespace {

// A stream of 512 KiB or more reads ahead on a thread of its own; a shorter one would
// not repay starting it.
constexpr off_t kReadAheadFrom = 512 * 1024;

ombrel::dos::TextEncoding g_encoding = ombrel::dos::TextEncoding::kWindows1252;

const ombrel::dos::TextBlock& NextBlock(DOSFILE& file) {
    using ombrel::dos::TextReadAhead;
    if (file.ahead) {
        if (file.block != nullptr) file.ahead->Release();
        return file.ahead->Take();
    }
    if (!file.own) {  // the first read
        // One core would only share its time between the two.
        static const bool two_cores = std::thread::hardware_concurrency() > 1;
        if ((file.long_stream && two_cores) || ombrel::dos::TextReadAheadForced()) {
            file.ahead = TextReadAhead::Start(file.source);
            if (file.ahead) return file.ahead->Take();
        }
        file.own = std::make_unique<ombrel::dos::TextBlock>();
    }
    file.source.Fill(*file.own);
    return *file.own;
}

// Takes the next block once the buffer is used up; false at the end of the file. A
// cancel and a test's failing read are looked at as each block is taken, one read each,
// so that reading ahead changes neither what a cancel stops nor which read fails.
bool ReadMore(DOSFILE& file) {
    while (file.position == file.end) {
        if (file.at_end) return false;
        if (ombrel::dos::CancelRequested() ||
            ombrel::dos::TakeIoFault(ombrel::dos::IoOperation::kRead)) {
            file.at_end = file.failed = true;
            return false;
        }
        const ombrel::dos::TextBlock& block = NextBlock(file);
        file.block = &block;
        file.bytes = block.bytes;
        file.position = 0;
        file.next_lf = 0;
        file.end = block.failed ? 0 : block.length;
        file.at_end = block.last;
        file.failed = block.failed;
    }
    return true;
}

inline bool Refill(DOSFILE& file) {
    return file.position < file.end || ReadMore(file);
}

bool UsableArguments(const char* buffer, int16_t max_chars, const DOSFILE* file) {
    return buffer != nullptr && max_chars > 0 && file != nullptr;
}

// The next stretch of the current line in the buffer: `raw` bytes to consume, of which
// `text` are line content; `ends_line` when an LF (or CR LF) closes it.
struct Stretch {
    size_t raw = 0;
    size_t text = 0;
    bool ends_line = false;
};

// Within the next `window` bytes (at least one).
inline Stretch NextStretch(DOSFILE& file, size_t window) {
    const size_t newline = file.block->NextLf(file.position, file.position + window, file.next_lf);
    const size_t at = newline - file.position;
    if (at == window) return Stretch{window, window, false};
    const bool cr_before = at > 0 && file.bytes[newline - 1] == '\r';
    return Stretch{at + 1, cr_before ? at - 1 : at, true};
}

// Copies a piece out of the block: the usual one, of 16 to 64 bytes, in 16-byte moves
// that may overlap, without a call. (Up to 128 bytes this way was slower: the longer
// pieces are better left to memcpy.)
inline void CopyPiece(char* to, const char* from, size_t length) {
    if (length - 16 > 48) {
        std::memcpy(to, from, length);
        return;
    }
    using ombrel::bytes::Block;
    const Block head = Block::Load(from);
    const Block tail = Block::Load(from + length - 16);
    if (length > 32) {
        const Block second = Block::Load(from + 16);
        const Block before_tail = Block::Load(from + length - 32);
        second.Store(to + 16);
        before_tail.Store(to + length - 32);
    }
    head.Store(to);
    tail.Store(to + length - 16);
}

// Copies a line out of the block for _fgetline, whose lines (up to 99 bytes in `lc`) are
// often longer than CopyPiece's 64: from 16 up to 128 bytes as eight 16-byte moves whose
// places are clamped to the line, so that they overlap at its end. The same moves for
// every length: a choice among copies by length would be mispredicted on text whose
// line lengths vary, at a cost larger than the copy's.
inline void CopyLine(char* to, const char* from, size_t length) {
    if (length - 16 > 112) {
        std::memcpy(to, from, length);
        return;
    }
    for (size_t move = 0; move < 8; ++move) {
        const size_t at = std::min(16 * move, length - 16);
        ombrel::bytes::Block::Load(from + at).Store(to + at);
    }
}

// A piece that ends in the block stored as whole 16-byte blocks of a buffer aligned to
// 16, its LF and NUL in place. The caller (the host, a module lowering it) reads the
// piece back at once, a block at a time, and a block read whole out of one store is at
// hand at once, where one pieced together from several stores waits for them to reach
// the cache (with the piece copied as it was, the host's scan of it took a quarter of
// type's time). Bytes after the NUL up to the end of the last block are left as they
// come. False, and nothing written, when the buffer is not aligned or the last block
// would pass `room` (at most 256, so that a byte tells a position).
// _fgets's contract with its caller (platform/api/dos.h) allows exactly this: stores
// anywhere in the max_chars bytes of the buffer (here `room`), and past the NUL only the
// rest of the 16-byte block that holds it; never a byte past the buffer.
// A piece of up to 8 blocks, the usual one, is stored in the same steps whatever its
// length, since a loop that ran once a block would end at a turn the branch predictor
// cannot foresee when the lengths of lines vary, at a cost larger than the stores': 8
// blocks of its bytes as they come, the steps past its last block storing that one
// again, then, on top, the one or two blocks that hold the LF and the NUL, made over. A
// later load of a block is answered by the youngest store to it, which covers it whole.
inline bool StorePieceInBlocks(char* to, const char* from, size_t text, bool newline, size_t room) {
    const size_t nul_at = text + (newline ? 1 : 0);
    const size_t blocks_end = (nul_at + 16) & ~size_t{15};
    if (reinterpret_cast<uintptr_t>(to) % 16 != 0 || blocks_end > room || room > 256) return false;
    using ombrel::bytes::Block;
    const Block lanes = Block::Lanes();
    const Block newline_at = Block::Splat(static_cast<uint8_t>(text));
    const Block nul = Block::Splat(static_cast<uint8_t>(nul_at));
    const Block newline_byte = Block::Splat(newline ? '\n' : '\0');
    // Block `at` of the piece, made over, into `into`.
    const auto store_block = [&](char* into, size_t at) {
        const Block index = lanes + Block::Splat(static_cast<uint8_t>(at));
        const Block is_newline = Block::Equal(index, newline_at);
        const Block ends = is_newline | Block::Equal(index, nul);
        const Block bytes =
            Block::AndNot(ends, Block::Load(from + at)) | (is_newline & newline_byte);
        bytes.StoreAligned(into);
    };
    constexpr size_t kFixedBlocks = 8;
    const size_t last_at = blocks_end - 16;  // the block of the NUL
    if (blocks_end <= kFixedBlocks * 16) {
        for (size_t at = 0; at < kFixedBlocks * 16; at += 16) {
            const size_t block = std::min(at, last_at);
            Block::Load(from + block).StoreAligned(to + block);
        }
        const size_t before_last = last_at >= 16 ? last_at - 16 : 0;
        store_block(to + before_last, before_last);
        store_block(to + last_at, last_at);
        return true;
    }
    for (size_t at = 0; at < blocks_end; at += 16) store_block(to + at, at);
    return true;
}

}  // namespace

/* _fopen (C run-time; INT 21h AH=3Dh) */
DOSFILE* _fopen(LPCSTR path, LPCSTR mode) {
    const ombrel::dos::PathEntry entry;
    if (path == nullptr || mode == nullptr) return nullptr;
    const std::string_view wanted(mode);
    if (wanted != "r" && wanted != "rt")
        return ombrel::dos::ReportError(DOSERR_ACCESS_DENIED, nullptr);
    auto opened = ombrel::dos::OpenDosFile(path, OF_READ | OF_SHARE_COMPAT);
    if (!opened.ok()) return ombrel::dos::ReportError(opened.error(), nullptr);
    struct stat status {};
    const bool long_stream = ::fstat(opened->fd.get(), &status) == 0 && S_ISREG(status.st_mode) &&
                             status.st_size >= kReadAheadFrom;
    auto file = std::make_unique<DOSFILE>(ombrel::dos::TextSource(
        std::move(opened->fd), g_encoding == ombrel::dos::TextEncoding::kAuto));
    file->long_stream = long_stream;
    return file.release();  // owned by the caller until _fclose
}

namespace {

// A piece that reaches the end of the buffer, or a buffer of one byte: across fills.
[[gnu::noinline]] LPSTR PieceAcrossFills(LPSTR buffer, size_t capacity, DOSFILE* file) {
    size_t stored = 0;
    while (stored < capacity && Refill(*file)) {
        const size_t room = capacity - stored;
        // One byte more than the room: a CR LF ending there still fits as one LF.
        const size_t window = std::min(file->end - file->position, room + 1);
        Stretch stretch = NextStretch(*file, window);
        if (!stretch.ends_line || stretch.text + 1 > room) {
            // No line end fits: fill the room with content bytes. (A CR at the cut has
            // no LF after it, else the pair would have fitted.)
            stretch = Stretch{std::min(window, room), std::min(window, room), false};
        }
        std::memcpy(buffer + stored, file->bytes + file->position, stretch.text);
        stored += stretch.text;
        file->position += stretch.raw;
        if (stretch.ends_line) {
            buffer[stored++] = '\n';
            break;
        }
    }
    if (file->failed || (stored == 0 && capacity > 0)) return nullptr;
    buffer[stored] = '\0';
    return buffer;
}

// A line that goes on past the end of the buffer: across fills.
[[gnu::noinline]] LPSTR LineAcrossFills(LPSTR buffer, size_t capacity, DOSFILE* file) {
    size_t stored = 0;
    bool read_any = false;
    while (Refill(*file)) {
        read_any = true;
        const Stretch stretch = NextStretch(*file, file->end - file->position);
        const size_t take = std::min(stretch.text, capacity - stored);
        std::memcpy(buffer + stored, file->bytes + file->position, take);
        stored += take;
        file->position += stretch.raw;  // the rest of an over-long line is passed over
        if (stretch.ends_line) {
            if (stored < capacity) buffer[stored++] = '\n';
            break;
        }
    }
    if (!read_any || file->failed) return nullptr;
    buffer[stored] = '\0';
    return buffer;
}

}  // namespace

// The usual case is a piece, or a line, that lies whole in the buffer: one search and
// one copy, in a function small enough to cost little per call.
/* _fgets (C run-time; INT 21h AH=3Fh) */
LPSTR _fgets(LPSTR buffer, int16_t max_chars, DOSFILE* file) {
    if (!UsableArguments(buffer, max_chars, file)) return nullptr;
    if (ombrel::dos::CancelRequested()) return nullptr;  // what is buffered is not shown either
    const size_t capacity = static_cast<size_t>(max_chars) - 1;
    if (capacity == 0 || file->end - file->position <= capacity)
        return PieceAcrossFills(buffer, capacity, file);
    const char* const from = file->bytes + file->position;
    const Stretch stretch = NextStretch(*file, capacity + 1);
    const bool whole_line = stretch.ends_line && stretch.text < capacity;
    const size_t text = whole_line ? stretch.text : capacity;
    if (!StorePieceInBlocks(buffer, from, text, whole_line, capacity + 1)) {
        CopyPiece(buffer, from, text);
        buffer[text] = '\n';
        buffer[text + whole_line] = '\0';
    }
    file->position += whole_line ? stretch.raw : capacity;
    return buffer;
}

/* _fgetline (C run-time; INT 21h AH=3Fh) */
LPSTR _fgetline(LPSTR buffer, int16_t max_chars, DOSFILE* file) {
    if (!UsableArguments(buffer, max_chars, file)) return nullptr;
    if (ombrel::dos::CancelRequested()) return nullptr;
    const size_t capacity = static_cast<size_t>(max_chars) - 1;
    if (file->position == file->end) return LineAcrossFills(buffer, capacity, file);
    const Stretch stretch = NextStretch(*file, file->end - file->position);
    if (!stretch.ends_line) return LineAcrossFills(buffer, capacity, file);
    const size_t take = std::min(stretch.text, capacity);
    CopyLine(buffer, file->bytes + file->position, take);
    buffer[take] = '\n';
    buffer[take + (take < capacity)] = '\0';
    file->position += stretch.raw;
    return buffer;
}

/* _fclose (C run-time; INT 21h AH=3Eh) */
int16_t _fclose(DOSFILE* file) {
    if (file == nullptr) return -1;
    std::unique_ptr<DOSFILE> owned(file);
    return 0;
}

namespace ombrel::dos {

void SetTextEncoding(TextEncoding encoding) {
    g_encoding = encoding;
}

TextEncoding CurrentTextEncoding() {
    return g_encoding;
}

}  // namespace ombrel::dos
