// Buffered text-mode reading (_fopen "r", _fgets, _fgetline). The buffer holds raw
// bytes cut at 0x1A; a CR LF pair is never split between two fills, so each line call
// is one memchr for LF and one copy, dropping the CR that stands right before the LF.
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/dos.h"
#include "platform/kernel.h"
#include "platform/src/dos_files.h"
#include "platform/src/dos_io_faults.h"

struct DOSFILE {
    ombrel::dos::UniqueFd fd;
    std::unique_ptr<char[]> buffer;
    size_t position = 0;
    size_t end = 0;
    bool carry_cr = false;  // a CR at the end of the last read, waiting for its next byte
    bool at_end = false;    // no more reads: end of file, 0x1A, or a read error
    bool failed = false;
};

namespace {

constexpr size_t kBufferSize = 128 * 1024;

ssize_t ReadSome(int fd, char* into, size_t bytes) {
    if (const auto fault = ombrel::dos::TakeIoFault(ombrel::dos::IoOperation::kRead)) {
        errno = *fault;
        return -1;
    }
    for (;;) {
        const ssize_t got = ::read(fd, into, bytes);
        if (got >= 0 || errno != EINTR) return got;
    }
}

// Reads more raw bytes once the buffer is used up; false at the end of the file.
bool ReadMore(DOSFILE& file) {
    while (file.position == file.end) {
        if (file.at_end) return false;
        char* const buf = file.buffer.get();
        size_t length = 0;
        if (file.carry_cr) {
            buf[length++] = '\r';
            file.carry_cr = false;
        }
        const ssize_t got = ReadSome(file.fd.get(), buf + length, kBufferSize - length);
        if (got < 0) file.failed = true;
        if (got <= 0) file.at_end = true;
        const size_t fresh = got > 0 ? static_cast<size_t>(got) : 0;
        if (const void* stop = std::memchr(buf + length, 0x1A, fresh)) {
            length = static_cast<size_t>(static_cast<const char*>(stop) - buf);
            file.at_end = true;
        } else {
            length += fresh;
        }
        // A CR at the end of the buffer may be the first half of a CR LF pair.
        if (!file.at_end && length > 0 && buf[length - 1] == '\r') {
            file.carry_cr = true;
            --length;
        }
        file.position = 0;
        file.end = length;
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

inline Stretch NextStretch(const DOSFILE& file, size_t window) {
    const char* from = file.buffer.get() + file.position;
    const auto* newline = static_cast<const char*>(std::memchr(from, '\n', window));
    if (newline == nullptr) return Stretch{window, window, false};
    const auto at = static_cast<size_t>(newline - from);
    const bool cr_before = at > 0 && from[at - 1] == '\r';
    return Stretch{at + 1, cr_before ? at - 1 : at, true};
}

}  // namespace

DOSFILE* _fopen(LPCSTR path, LPCSTR mode) {
    if (path == nullptr || mode == nullptr) return nullptr;
    const std::string_view wanted(mode);
    if (wanted != "r" && wanted != "rt") {
        ombrel::dos::SetLastDosError(DOSERR_ACCESS_DENIED);
        return nullptr;
    }
    auto opened = ombrel::dos::OpenDosFile(path, OF_READ | OF_SHARE_COMPAT);
    if (!opened.ok()) {
        ombrel::dos::SetLastDosError(opened.error());
        return nullptr;
    }
    auto file = std::make_unique<DOSFILE>();
    file->fd = std::move(opened->fd);
    file->buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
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
        std::memcpy(buffer + stored, file->buffer.get() + file->position, stretch.text);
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
        std::memcpy(buffer + stored, file->buffer.get() + file->position, take);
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
LPSTR _fgets(LPSTR buffer, int16_t max_chars, DOSFILE* file) {
    if (!UsableArguments(buffer, max_chars, file)) return nullptr;
    const size_t capacity = static_cast<size_t>(max_chars) - 1;
    if (capacity == 0 || file->end - file->position <= capacity)
        return PieceAcrossFills(buffer, capacity, file);
    const char* const from = file->buffer.get() + file->position;
    const Stretch stretch = NextStretch(*file, capacity + 1);
    const bool whole_line = stretch.ends_line && stretch.text < capacity;
    const size_t text = whole_line ? stretch.text : capacity;
    std::memcpy(buffer, from, text);
    buffer[text] = '\n';
    buffer[text + whole_line] = '\0';
    file->position += whole_line ? stretch.raw : capacity;
    return buffer;
}

LPSTR _fgetline(LPSTR buffer, int16_t max_chars, DOSFILE* file) {
    if (!UsableArguments(buffer, max_chars, file)) return nullptr;
    const size_t capacity = static_cast<size_t>(max_chars) - 1;
    if (file->position == file->end) return LineAcrossFills(buffer, capacity, file);
    const Stretch stretch = NextStretch(*file, file->end - file->position);
    if (!stretch.ends_line) return LineAcrossFills(buffer, capacity, file);
    const size_t take = std::min(stretch.text, capacity);
    std::memcpy(buffer, file->buffer.get() + file->position, take);
    buffer[take] = '\n';
    buffer[take + (take < capacity)] = '\0';
    file->position += stretch.raw;
    return buffer;
}

int16_t _fclose(DOSFILE* file) {
    if (file == nullptr) return -1;
    std::unique_ptr<DOSFILE> owned(file);
    return 0;
}
