// The buffered console: conversion by table, tab expansion, one write(2) per full buffer.
#include "shell/output.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <cwchar>
#include <optional>
#include <system_error>

#include "platform/dos/text/encoding.h"
#include "platform/support/bytes.h"
#include "shell/write_all.h"

namespace ombrel::shell {
namespace {

using bytes::Block;

// Most texts are all ASCII, and then they are copied as they are. Sixteen bytes at a
// time; a short text or the tail in overlapping eight-byte words.
bool IsAscii(std::string_view text) {
    const char* const p = text.data();
    const size_t n = text.size();
    if (n >= 16) {
        Block high = Block::Load(p + n - 16);
        for (size_t i = 0; i + 16 <= n; i += 16) high = high | Block::Load(p + i);
        return high.TopBits() == 0;
    }
    uint64_t high = 0;
    if (n >= 8) {
        uint64_t head, tail;
        std::memcpy(&head, p, 8);
        std::memcpy(&tail, p + n - 8, 8);
        high = head | tail;
    } else {
        for (size_t i = 0; i < n; ++i) high |= static_cast<unsigned char>(p[i]);
    }
    return (high & 0x8080808080808080ull) == 0;
}

// The text's length and whether it is all ASCII, in one walk of its blocks: the whole
// ones in between ORed together, the first and the last masked to the text's bytes.
ScannedText ScanBlocks(const char* text) {
    bytes::TextBlocks blocks(text);
    bytes::Mask high = blocks.bytes().TopBits() & blocks.text_bytes();
    if (!blocks.last()) {
        Block seen = Block::Splat(0);
        for (blocks.Next(); !blocks.last(); blocks.Next()) seen = seen | blocks.bytes();
        high |= seen.TopBits() | (blocks.bytes().TopBits() & blocks.text_bytes());
    }
    return {std::string_view(text, static_cast<size_t>(blocks.nul() - text)), high == 0};
}

constexpr size_t kIncomplete = static_cast<size_t>(-1);

// The length of the UTF-8 sequence at `in` that goes out unchanged (a character
// Windows-1252 lacks), kIncomplete when the text ends inside one, else 0.
size_t ForeignSequence(const char* in, const char* end, char32_t& code) {
    const auto lead = static_cast<unsigned char>(*in);
    if (lead < 0xC2 || lead > 0xF4) return 0;
    const auto sequence = dos::ReadUtf8Sequence(reinterpret_cast<const unsigned char*>(in),
                                                static_cast<size_t>(end - in));
    if (sequence.kind == dos::Utf8Sequence::Kind::kIncomplete) return kIncomplete;
    if (sequence.kind != dos::Utf8Sequence::Kind::kWhole) return 0;
    if (dos::Windows1252ByteOf(sequence.code) >= 0) return 0;
    code = sequence.code;
    return sequence.length;
}

}  // namespace

ScannedText ScanText(const char* text) {
    return ScanBlocks(text);
}

Console::Console(int fd, bool expand_tabs, const ByteTable& table, bool pass_utf8)
    : fd_(fd),
      expand_tabs_(expand_tabs),
      table_(table),
      pass_utf8_(pass_utf8),
      buffer_(std::make_unique<char[]>(kBufferSize)) {}

Console::~Console() {
    Flush();
}

void Console::Write(std::string_view windows_text) {
    WriteScanned(ScannedText{windows_text, false});
}

// `ascii` false only means not known: the text is checked where that matters.
void Console::WriteScanned(const ScannedText& scanned) {
    const std::string_view windows_text = scanned.text;
    if (windows_text.empty()) return;
    if (!pending_.empty()) {
        WriteAfterPending(windows_text);
    } else {
        WriteText(windows_text, scanned.ascii);
    }
    at_line_start_ = windows_text.back() == '\n';
}

void Console::WriteText(std::string_view windows_text, bool known_ascii) {
    if (expand_tabs_)
        WriteExpanded(windows_text);
    else
        WriteConverted(windows_text, known_ascii);
}

// A sequence begun at the end of the last text: decided with this one's first bytes.
void Console::WriteAfterPending(std::string_view windows_text) {
    std::string joined = std::move(pending_);
    pending_.clear();
    joined.append(windows_text);
    WriteText(joined, false);
}

void Console::WriteTerminal(std::string_view bytes) {
    if (bytes.empty()) return;
    Append(bytes);
    at_line_start_ = bytes.back() == '\n';
    if (expand_tabs_) column_ = 0;  // host names hold no tabs; the column is only a guess
}

void Console::WriteScreenControl(std::string_view sequence) {
    Append(sequence);
    at_line_start_ = true;
    column_ = 0;
}

// The hot path of a command that prints a large file into a pipe or a file: ASCII is
// copied eight bytes at a time straight into the buffer, other bytes through the table.
// The buffer goes out when it is full (a little before, when a converted byte would
// not fit whole).
void Console::WriteConverted(std::string_view windows_text, bool known_ascii) {
    constexpr uint64_t kHighBits = 0x8080808080808080ull;
    if (known_ascii || IsAscii(windows_text)) {
        Append(windows_text);
        return;
    }
    const char* in = windows_text.data();
    const char* const end = in + windows_text.size();
    while (in < end) {
        // A flush may hand the buffer to the writer thread and give another in its place.
        char* out = buffer_.get() + used_;
        char* const out_end = buffer_.get() + kBufferSize;
        while (in < end && out < out_end) {
            uint64_t eight;
            if (end - in >= 8 && out_end - out >= 8 &&
                (std::memcpy(&eight, in, 8), (eight & kHighBits) == 0)) {
                std::memcpy(out, in, 8);
                in += 8;
                out += 8;
                continue;
            }
            const auto byte = static_cast<unsigned char>(*in);
            char32_t code = 0;
            const size_t foreign = pass_utf8_ ? ForeignSequence(in, end, code) : 0;
            if (byte < 0x80) {
                *out++ = static_cast<char>(byte);
            } else if (foreign == kIncomplete) {
                pending_.assign(in, end);
                in = end;
                break;
            } else if (foreign > 0) {
                if (foreign > static_cast<size_t>(out_end - out)) break;
                std::memcpy(out, in, foreign);
                out += foreign;
                in += foreign - 1;
            } else {
                const std::string_view converted = table_[byte];
                if (converted.size() > static_cast<size_t>(out_end - out)) break;
                std::memcpy(out, converted.data(), converted.size());
                out += converted.size();
            }
            ++in;
        }
        used_ = static_cast<size_t>(out - buffer_.get());
        if (in < end) FlushBuffer();
    }
}

void Console::WriteExpanded(std::string_view windows_text) {
    const char* const end = windows_text.data() + windows_text.size();
    const char* position = windows_text.data();
    while (position < end) {
        // The plain ASCII run is copied in one piece; a tab is plain when not expanded.
        const char* run_end = position;
        while (run_end < end && static_cast<unsigned char>(*run_end) < 0x80 &&
               !(expand_tabs_ && *run_end == '\t'))
            ++run_end;
        if (run_end != position) {
            const std::string_view run(position, static_cast<size_t>(run_end - position));
            Append(run);
            if (expand_tabs_) TrackColumn(run);
            position = run_end;
            continue;
        }
        char32_t code = 0;
        const size_t foreign = pass_utf8_ ? ForeignSequence(position, end, code) : 0;
        if (foreign == kIncomplete) {
            pending_.assign(position, end);
            return;
        }
        if (foreign > 0) {
            Append(std::string_view(position, foreign));
            position += foreign;
            const int width = ::wcwidth(static_cast<wchar_t>(code));
            column_ += width > 0 ? static_cast<size_t>(width) : 0;
            continue;
        }
        const auto byte = static_cast<unsigned char>(*position++);
        if (byte == '\t') {
            const size_t spaces = kTabStop - column_ % kTabStop;
            AppendSpaces(spaces);
            column_ += spaces;
        } else {
            Append(table_[byte]);
            ++column_;
        }
    }
}

void Console::Flush() {
    if (!pending_.empty()) {
        // No text came to complete it: the bytes are Windows-1252 after all.
        const std::string rest = std::move(pending_);
        pending_.clear();
        for (const char c : rest) Append(table_[static_cast<uint8_t>(c)]);
    }
    FlushBuffer();
    if (writer_) {
        writer_->Drain();
        NoteError(writer_->error());
    }
}

void Console::FlushBuffer() {
    if (used_ > 0 && error_ == 0) {
        if (writer_) {
            buffer_ = writer_->Hand(std::move(buffer_), used_);
            NoteError(writer_->error());
        } else {
            NoteError(WriteAll(fd_, buffer_.get(), used_));
        }
    }
    used_ = 0;
}

void Console::NoteError(int error) {
    if (error == 0 || error_ != 0) return;
    error_ = error;
    if (on_error_) on_error_(error);
}

void Console::SetWriterThread(bool on) {
    Flush();
    if (!on) {
        writer_.reset();
        return;
    }
    if (writer_) return;
    try {
        writer_ = std::make_unique<OutputWriter>(fd_, kBufferSize, kWriterBuffers, kWriterWakeBatch);
    } catch (const std::system_error&) {
        // No thread: the writes are made at once, as they are without one.
    }
}

namespace {

// A text of an aligned buffer that lies in the first 128 bytes, the usual piece of a
// line, stored into `out` as those 128 bytes whatever its length: a walk a block at a
// time would end at a turn the branch predictor cannot foresee when the lengths of lines
// vary. Its length, or none when the 128 bytes would reach into another page, when the
// NUL lies further, or when a byte of the 128 bytes has its top bit and the text is not
// ASCII. (bytes::TextChunks would read the same bytes, and then again for the NUL.)
std::optional<size_t> StoreShortAsciiText(const char* text, char* out) {
    if (reinterpret_cast<uintptr_t>(text) % bytes::kPageStep > bytes::kPageStep - bytes::kChunkSize)
        return std::nullopt;
    const Block zero = Block::Splat(0);
    Block high = zero;
    uint64_t nuls[2] = {0, 0};  // one bit a byte, of the first 64 bytes and of the next 64
    for (size_t k = 0; k < bytes::kChunkBlocks; ++k) {
        const Block block = Block::LoadAlignedInPage(text + k * bytes::kBlockSize);
        block.Store(out + k * bytes::kBlockSize);
        high = high | block;
        nuls[k / 4] |= uint64_t{Block::Equal(block, zero).TopBits()} << (16 * (k % 4));
    }
    if ((nuls[0] | nuls[1]) == 0) return std::nullopt;
    if (high.TopBits() != 0 && !ScanText(text).ascii) return std::nullopt;
    return nuls[0] != 0 ? std::countr_zero(nuls[0]) : 64 + std::countr_zero(nuls[1]);
}

}  // namespace

// The text's blocks are stored into the buffer as they are walked; those past the text
// are beyond `used_`, where the next text goes.
std::string_view Console::WriteModuleText(const char* text) {
    const size_t room = kBufferSize - used_;
    // Aligned, and copied as it is.
    const bool as_blocks = reinterpret_cast<uintptr_t>(text) % bytes::kBlockSize == 0 &&
                           !expand_tabs_ && pending_.empty();
    if (as_blocks && room >= bytes::kChunkSize) {
        if (const auto length = StoreShortAsciiText(text, buffer_.get() + used_);
            length && *length != 0) {
            used_ += *length;
            at_line_start_ = text[*length - 1] == '\n';
            return {text, *length};
        }
    }
    if (!as_blocks || room < bytes::kBlockSize) {
        const ScannedText scanned = ScanText(text);
        Write(scanned);
        return scanned.text;
    }
    char* const out = buffer_.get() + used_;
    Block high = Block::Splat(0);
    for (bytes::TextBlocks blocks(text); blocks.at() - text + 16 <= static_cast<ptrdiff_t>(room);
         blocks.Next()) {
        blocks.bytes().Store(out + (blocks.at() - text));
        if (!blocks.last()) {
            high = high | blocks.bytes();
            continue;
        }
        const std::string_view whole(text, static_cast<size_t>(blocks.nul() - text));
        const bool ascii = (high.TopBits() | (blocks.bytes().TopBits() & blocks.text_bytes())) == 0;
        if (!ascii || whole.empty()) break;
        used_ += whole.size();
        at_line_start_ = whole.back() == '\n';
        return whole;
    }
    // Not ASCII, or longer than the room: what was stored past `used_` is left there.
    const ScannedText scanned = ScanText(text);
    Write(scanned);
    return scanned.text;
}

void Console::Append(std::string_view bytes) {
    if (bytes.size() > kBufferSize - used_) return AppendAcrossFlushes(bytes);
    std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
}

void Console::AppendAcrossFlushes(std::string_view bytes) {
    while (!bytes.empty()) {
        if (used_ == kBufferSize) FlushBuffer();
        const size_t piece = std::min(bytes.size(), kBufferSize - used_);
        std::memcpy(buffer_.get() + used_, bytes.data(), piece);
        used_ += piece;
        bytes.remove_prefix(piece);
    }
}

void Console::AppendSpaces(size_t count) {
    static constexpr char kSpaces[kTabStop + 1] = "        ";
    Append(std::string_view(kSpaces, count));
}

void Console::TrackColumn(std::string_view plain_ascii) {
    for (const char c : plain_ascii) {
        if (c == '\n' || c == '\r') {
            column_ = 0;
        } else if (c == '\b') {
            if (column_ > 0) --column_;
        } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
            ++column_;
        }
    }
}

}  // namespace ombrel::shell
