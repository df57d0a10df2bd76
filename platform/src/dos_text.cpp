// Buffered text-mode reading (_fopen "r", _fgets, _fgetline). The buffer holds the bytes
// cut at 0x1A and, with the UTF-8 decoding on, decoded once per fill; neither a CR LF
// pair nor a UTF-8 sequence is split between two fills, so each line call is one memchr
// for LF and one copy, dropping the CR that stands right before the LF.
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/cancel.h"
#include "platform/dos.h"
#include "platform/kernel.h"
#include "platform/src/dos_charset.h"
#include "platform/src/dos_files.h"
#include "platform/src/dos_io_faults.h"
#include "platform/text.h"

struct DOSFILE {
    ombrel::dos::UniqueFd fd;
    std::unique_ptr<char[]> buffer;
    size_t position = 0;
    size_t end = 0;
    // The end of the last read that waits for its next bytes: a CR (of a CR LF pair?) or
    // the first bytes of a UTF-8 sequence.
    char carry[4] = {};
    uint8_t carry_length = 0;
    bool decode = false;  // UTF-8 where well-formed (--text-encoding auto)
    bool at_end = false;  // no more reads: end of file, 0x1A, or a read error
    bool failed = false;
};

namespace {

constexpr size_t kBufferSize = 128 * 1024;

ombrel::dos::TextEncoding g_encoding = ombrel::dos::TextEncoding::kWindows1252;

using ombrel::dos::Utf8Sequence;

// The bytes at the end of `text` that begin a UTF-8 sequence the next read may complete.
size_t IncompleteUtf8Tail(const char* text, size_t length) {
    for (size_t back = 1; back <= 3 && back <= length; ++back) {
        const auto byte = static_cast<unsigned char>(text[length - back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const auto* start = reinterpret_cast<const unsigned char*>(text + length - back);
        const bool incomplete = byte >= 0xC2 && ombrel::dos::ReadUtf8Sequence(start, back).kind ==
                                                    Utf8Sequence::Kind::kIncomplete;
        return incomplete ? back : 0;
    }
    return 0;
}

// Decodes `text` in place and returns its new length, never longer: each well-formed
// sequence of a character Windows-1252 has becomes that byte, the rest stays.
size_t DecodeUtf8InPlace(char* text, size_t length) {
    auto* const bytes = reinterpret_cast<unsigned char*>(text);
    // Most text is ASCII: it is passed over eight bytes at a time, and left in place.
    size_t in = 0;
    for (uint64_t eight = 0; in + 8 <= length; in += 8) {
        std::memcpy(&eight, bytes + in, 8);
        if ((eight & 0x8080808080808080ull) != 0) break;
    }
    while (in < length && bytes[in] < 0x80) ++in;
    size_t out = in;
    while (in < length) {
        if (bytes[in] < 0x80) {
            bytes[out++] = bytes[in++];
            continue;
        }
        const Utf8Sequence sequence = ombrel::dos::ReadUtf8Sequence(bytes + in, length - in);
        if (sequence.kind != Utf8Sequence::Kind::kWhole) {
            bytes[out++] = bytes[in++];  // not UTF-8: a Windows-1252 byte
            continue;
        }
        if (const int16_t byte = ombrel::dos::Windows1252ByteOf(sequence.code); byte >= 0) {
            bytes[out++] = static_cast<unsigned char>(byte);
        } else {
            std::memmove(bytes + out, bytes + in, sequence.length);
            out += sequence.length;
        }
        in += sequence.length;
    }
    return out;
}

ssize_t ReadSome(int fd, char* into, size_t bytes) {
    if (ombrel::dos::CancelRequested()) {
        errno = EINTR;
        return -1;
    }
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
        size_t length = file.carry_length;
        std::memcpy(buf, file.carry, length);
        file.carry_length = 0;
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
        // A CR at the end of the buffer may be the first half of a CR LF pair, and the
        // last bytes may begin a UTF-8 sequence.
        size_t keep = 0;
        if (!file.at_end && length > 0) {
            if (buf[length - 1] == '\r') {
                keep = 1;
            } else if (file.decode) {
                keep = IncompleteUtf8Tail(buf, length);
            }
        }
        length -= keep;
        std::memcpy(file.carry, buf + length, keep);
        file.carry_length = static_cast<uint8_t>(keep);
        if (file.decode) length = DecodeUtf8InPlace(buf, length);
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

/* _fopen (C run-time; INT 21h AH=3Dh) */
DOSFILE* _fopen(LPCSTR path, LPCSTR mode) {
    if (path == nullptr || mode == nullptr) return nullptr;
    const std::string_view wanted(mode);
    if (wanted != "r" && wanted != "rt")
        return ombrel::dos::ReportError(DOSERR_ACCESS_DENIED, nullptr);
    auto opened = ombrel::dos::OpenDosFile(path, OF_READ | OF_SHARE_COMPAT);
    if (!opened.ok()) return ombrel::dos::ReportError(opened.error(), nullptr);
    auto file = std::make_unique<DOSFILE>();
    file->fd = std::move(opened->fd);
    file->buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
    file->decode = g_encoding == ombrel::dos::TextEncoding::kAuto;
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
/* _fgets (C run-time; INT 21h AH=3Fh) */
LPSTR _fgets(LPSTR buffer, int16_t max_chars, DOSFILE* file) {
    if (!UsableArguments(buffer, max_chars, file)) return nullptr;
    if (ombrel::dos::CancelRequested()) return nullptr;  // what is buffered is not shown either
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

/* _fgetline (C run-time; INT 21h AH=3Fh) */
LPSTR _fgetline(LPSTR buffer, int16_t max_chars, DOSFILE* file) {
    if (!UsableArguments(buffer, max_chars, file)) return nullptr;
    if (ombrel::dos::CancelRequested()) return nullptr;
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

int16_t Windows1252ByteOf(char32_t code) {
    const std::optional<uint8_t> byte = ByteOfCodePoint(code);
    return byte ? static_cast<int16_t>(*byte) : int16_t{-1};
}

// Well-formed as Unicode defines it: no overlong form, no surrogate, nothing past
// U+10FFFF; the second byte's range depends on the first.
Utf8Sequence ReadUtf8Sequence(const unsigned char* text, size_t available) {
    const unsigned char lead = text[0];
    uint8_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    char32_t code = 0;
    if (lead < 0x80) return {Utf8Sequence::Kind::kWhole, 1, lead};
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {};
    }
    for (uint8_t k = 1; k < length; ++k) {
        if (k >= available) return {Utf8Sequence::Kind::kIncomplete, 0, 0};
        const unsigned char next = text[k];
        if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return {};
        code = (code << 6) | (next & 0x3F);
    }
    return {Utf8Sequence::Kind::kWhole, length, code};
}

}  // namespace ombrel::dos
