// Text-mode reading: CR LF, lone CRs (also at a buffer boundary), 0x1A, NUL bytes,
// long lines in _fgets pieces and _fgetline's passing over the rest of a line; the same
// with the stream read ahead by a thread, also at a failing read, a cancel and a close.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/api/dos.h"
#include "platform/dos/cancel.h"
#include "platform/dos/text/blocks.h"
#include "platform/dos/text/encoding.h"
#include "platform/support/faults.h"
#include "tests/support/temp_drive.h"

namespace ombrel::dos {
namespace {

using test::TempDrive;

std::vector<std::string> ReadPieces(const char* path, int16_t size, bool whole_lines) {
    DOSFILE* file = _fopen(path, "r");
    EXPECT_NE(nullptr, file) << path;
    std::vector<std::string> pieces;
    if (file == nullptr) return pieces;
    std::vector<char> buffer(static_cast<size_t>(size) + 8, '#');
    for (;;) {
        char* got =
            whole_lines ? _fgetline(buffer.data(), size, file) : _fgets(buffer.data(), size, file);
        if (got == nullptr) break;
        EXPECT_EQ(buffer.data(), got);
        // NUL bytes are data: count up to the terminator the reader wrote.
        const std::string text(buffer.data(), buffer.data() + size);
        pieces.push_back(text.substr(0, text.find('\0', 0)));
        EXPECT_EQ('#', buffer[static_cast<size_t>(size)]) << "wrote past the buffer";
    }
    _fclose(file);
    return pieces;
}

TEST(DosText, TranslatesLineEndsAndStopsAtCtrlZ) {
    TempDrive c('C');
    const struct {
        std::string content;
        std::vector<std::string> lines;
    } cases[] = {
        {"one\r\ntwo\r\n", {"one\n", "two\n"}},
        {"lone\rcr\n", {"lone\rcr\n"}},
        {"a\r\r\nb", {"a\r\n", "b"}},
        {"end\r", {"end\r"}},
        {"before\x1a"
         "after\n",
         {"before"}},
        {"\x1a", {}},
        {"", {}},
        {"unix\nlines\n", {"unix\n", "lines\n"}},
        {"\n\n", {"\n", "\n"}},
    };
    for (const auto& c_ : cases) {
        c.WriteFile("t.txt", c_.content);
        EXPECT_EQ(c_.lines, ReadPieces("C:\\T.TXT", 200, false)) << "fgets of " << c_.content;
        EXPECT_EQ(c_.lines, ReadPieces("C:\\T.TXT", 200, true)) << "fgetline of " << c_.content;
    }
}

TEST(DosText, NulBytesAreData) {
    TempDrive c('C');
    c.WriteFile("nul.txt", std::string("a\0b\n", 4));
    DOSFILE* file = _fopen("C:\\NUL.TXT", "r");
    ASSERT_NE(nullptr, file);
    char buffer[16];
    ASSERT_NE(nullptr, _fgets(buffer, sizeof buffer, file));
    EXPECT_EQ(0, std::memcmp(buffer, "a\0b\n", 5));
    EXPECT_EQ(nullptr, _fgets(buffer, sizeof buffer, file));
    _fclose(file);
}

TEST(DosText, CrLfSplitAcrossTheReadBufferStillJoins) {
    TempDrive c('C');
    constexpr size_t kBuffer = kTextBlockSize;  // the reader's buffer
    for (const size_t cr_at : {kBuffer - 1, kBuffer - 2, kBuffer, 2 * kBuffer - 1}) {
        // Short lines up to near the boundary, then a tail whose CR sits at `cr_at`.
        std::string content;
        size_t prefix_lines = 0;
        while (content.size() + 200 < cr_at) {
            content += std::string(99, 'y') + "\n";
            ++prefix_lines;
        }
        const std::string tail(cr_at - content.size(), 'x');
        content += tail + "\r\nnext\r";
        c.WriteFile("edge.txt", content);
        const auto lines = ReadPieces("C:\\EDGE.TXT", 1024, true);
        ASSERT_EQ(prefix_lines + 2, lines.size()) << cr_at;
        EXPECT_EQ(tail + "\n", lines[prefix_lines]) << "CR LF across the buffer end at " << cr_at;
        EXPECT_EQ("next\r", lines.back()) << "a CR at the very end stays";
    }
}

// What the text reader must deliver, computed the plain way: the text cut at 0x1A with
// every CR LF made an LF, then split into pieces or lines.
std::string Translated(const std::string& raw) {
    std::string text = raw.substr(0, raw.find('\x1a'));
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    return out;
}

std::vector<std::string> ExpectedPieces(const std::string& text, size_t size, bool whole_lines) {
    std::vector<std::string> pieces;
    const size_t capacity = size - 1;
    size_t newline = 0;  // looked for again only once passed: pieces of a long line share it
    for (size_t at = 0; at < text.size();) {
        if (at == 0 || (newline != std::string::npos && newline < at))
            newline = text.find('\n', at);
        const size_t line_end = newline == std::string::npos ? text.size() : newline + 1;
        if (whole_lines) {
            std::string line = text.substr(at, line_end - at);
            const bool ends = line.back() == '\n';
            if (ends) line.pop_back();
            line = line.substr(0, capacity);
            if (ends && line.size() < capacity) line += '\n';
            pieces.push_back(line);
            at = line_end;
        } else {
            const size_t take = std::min(capacity, line_end - at);
            pieces.push_back(text.substr(at, take));
            at += take;
        }
    }
    return pieces;
}

// Random text of short and long lines, CRs alone and before LFs, across several fills of
// the reader's buffer, against the plain computation, for several buffer sizes.
TEST(DosText, RandomTextsReadAsThePlainComputationSays) {
    TempDrive c('C');
    std::mt19937 random(20261222);
    for (int round = 0; round < 6; ++round) {
        std::string raw;
        while (raw.size() < 300 * 1024) {
            const int kind = static_cast<int>(random() % 10);
            const size_t length = kind < 7 ? random() % 140 : random() % 400;
            raw += std::string(length, static_cast<char>('a' + round));
            raw += kind % 3 == 0 ? "\r\n" : kind % 3 == 1 ? "\n" : "\r";
        }
        if (round % 2 == 1) raw.insert(raw.size() / 2 + random() % 1000, "\x1a");
        c.WriteFile("random.txt", raw);
        const std::string text = Translated(raw);
        for (const int16_t size : {2, 3, 17, 100, 130}) {
            for (const bool whole_lines : {false, true}) {
                const auto got = ReadPieces("C:\\RANDOM.TXT", size, whole_lines);
                const auto expected = ExpectedPieces(text, static_cast<size_t>(size), whole_lines);
                ASSERT_EQ(got.size(), expected.size()) << "round " << round << ", size " << size
                                                       << (whole_lines ? ", lines" : ", pieces");
                for (size_t i = 0; i < got.size(); ++i)
                    ASSERT_EQ(got[i], expected[i])
                        << "piece " << i << " of round " << round << ", size " << size;
            }
        }
    }
}

// A piece is stored in whole 16-byte blocks where the caller's buffer allows it, and
// byte by byte where not: the pieces are the same in a buffer at any alignment, and
// nothing is written past the buffer, nor past the 16-byte block that holds the NUL.
TEST(DosText, PiecesAreTheSameInABufferAtAnyAlignment) {
    TempDrive c('C');
    std::string raw;
    for (int line = 0; raw.size() < 3 * 64 * 1024; ++line)
        raw += std::string(static_cast<size_t>(line * 7 % 150), 'a' + line % 26) +
               (line % 3 ? "\r\n" : "\n");
    c.WriteFile("aligned.txt", raw);
    const std::string text = Translated(raw);
    for (const int16_t size : {17, 31, 32, 33, 130}) {
        const auto expected = ExpectedPieces(text, static_cast<size_t>(size), false);
        for (size_t offset = 0; offset < 16; ++offset) {
            DOSFILE* file = _fopen("C:\\ALIGNED.TXT", "r");
            ASSERT_NE(nullptr, file);
            alignas(16) char area[16 + 130 + 16];
            char* const buffer = area + offset;
            std::vector<std::string> got;
            for (;;) {
                std::memset(area, '#', sizeof area);
                if (_fgets(buffer, size, file) == nullptr) break;
                got.emplace_back(buffer);
                ASSERT_EQ('#', buffer[size])
                    << "wrote past a buffer of " << size << " at offset " << offset;
                // Past the NUL, nothing beyond the rest of the 16-byte block that holds it.
                const auto nul = reinterpret_cast<uintptr_t>(buffer + got.back().size());
                for (char* p = reinterpret_cast<char*>((nul | 15) + 1); p < buffer + size; ++p)
                    ASSERT_EQ('#', *p) << "wrote " << p - buffer << " bytes into a buffer of "
                                       << size << " past a piece of " << got.back().size();
                ASSERT_EQ('#', area[offset == 0 ? sizeof area - 1 : offset - 1])
                    << "wrote before the buffer";
            }
            _fclose(file);
            ASSERT_EQ(got, expected) << "size " << size << ", buffer at offset " << offset;
        }
    }
}

// Lines of every length from 0 to past the buffer, each byte telling its place, read as
// whole lines and as pieces: a copy that moves a byte to the wrong place, or one past the
// buffer, shows.
TEST(DosText, LinesOfEveryLengthCopyEachByteToItsPlace) {
    TempDrive c('C');
    std::string raw;
    for (size_t length = 0; length <= 160; ++length) {
        for (size_t at = 0; at < length; ++at)
            raw += static_cast<char>('!' + (at * 7 + length) % 90);
        raw += length % 2 ? "\r\n" : "\n";
    }
    c.WriteFile("lengths.txt", raw);
    const std::string text = Translated(raw);
    for (const int16_t size : {17, 100, 130}) {
        for (const bool whole_lines : {false, true}) {
            const auto got = ReadPieces("C:\\LENGTHS.TXT", size, whole_lines);
            EXPECT_EQ(got, ExpectedPieces(text, static_cast<size_t>(size), whole_lines))
                << "size " << size << (whole_lines ? ", lines" : ", pieces");
        }
    }
}

TEST(DosText, LongLinesComeInPiecesOrArePassedOver) {
    TempDrive c('C');
    const std::string line(299, 'L');
    c.WriteFile("long.txt", line + "\r\nshort\r\n");
    const auto pieces = ReadPieces("C:\\LONG.TXT", 130, false);
    ASSERT_EQ(4u, pieces.size());
    EXPECT_EQ(129u, pieces[0].size());
    EXPECT_EQ(129u, pieces[1].size());
    EXPECT_EQ(std::string(41, 'L') + "\n", pieces[2]);
    EXPECT_EQ(42u, pieces[2].size());
    EXPECT_EQ("short\n", pieces[3]);

    const auto lines = ReadPieces("C:\\LONG.TXT", 130, true);
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(std::string(129, 'L'), lines[0]) << "the LF did not fit";
    EXPECT_EQ("short\n", lines[1]);
}

TEST(DosText, OnlyReadModeOpens) {
    TempDrive c('C');
    c.WriteFile("t.txt", "x");
    for (const char* mode : {"w", "a", "r+", "rb+", ""}) {
        EXPECT_EQ(nullptr, _fopen("C:\\T.TXT", mode)) << mode;
    }
    EXPECT_EQ(nullptr, _fopen("C:\\MISSING", "r"));
    c.MakeDir("dir");
    EXPECT_EQ(nullptr, _fopen("C:\\DIR", "r"));
    DOSFILE* file = _fopen("C:\\T.TXT", "r");
    ASSERT_NE(nullptr, file);
    char small[1];
    EXPECT_NE(nullptr, _fgets(small, 1, file)) << "room for the NUL only";
    EXPECT_EQ('\0', small[0]);
    EXPECT_EQ(nullptr, _fgets(small, 0, file));
    _fclose(file);
}

// ---- Read ahead by a thread

constexpr size_t kBlock = kTextBlockSize;

// Every stream opened meanwhile reads ahead (or, with false, only the long ones do).
class TextReadAheadForced {
public:
    explicit TextReadAheadForced(bool force) { ForceTextReadAhead(force); }
    ~TextReadAheadForced() { ForceTextReadAhead(false); }
};

class DecodingSet {
public:
    explicit DecodingSet(bool decode) {
        SetTextEncoding(decode ? TextEncoding::kAuto : TextEncoding::kWindows1252);
    }
    ~DecodingSet() { SetTextEncoding(TextEncoding::kWindows1252); }
};

// The UTF-8 decoding the plain way, over the whole text at once.
std::string Decoded(const std::string& text) {
    std::string out;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t at = 0; at < text.size();) {
        const Utf8Sequence sequence = ReadUtf8Sequence(bytes + at, text.size() - at);
        const int16_t byte = sequence.kind == Utf8Sequence::Kind::kWhole && sequence.length > 1
                                 ? Windows1252ByteOf(sequence.code)
                                 : int16_t{-1};
        const size_t length = sequence.kind == Utf8Sequence::Kind::kWhole ? sequence.length : 1;
        if (byte >= 0) {
            out += static_cast<char>(byte);
        } else {
            out.append(text, at, length);
        }
        at += length;
    }
    return out;
}

// `text` put at `at` in a file of filler lines, and more lines after it.
std::string AtOffset(size_t at, const std::string& text) {
    std::string raw;
    while (raw.size() + 64 < at) raw += std::string(63, 'f') + "\n";
    raw += std::string(at - raw.size(), 'g');
    raw += text;
    for (int line = 0; line < 40; ++line) raw += "after " + std::to_string(line) + "\r\n";
    return raw;
}

struct BlockEdgeCase {
    const char* name;
    std::string raw;
    bool tiny_pieces = false;  // also read in pieces of one byte (slow over a long file)
};

std::vector<BlockEdgeCase> BlockEdgeCases() {
    std::vector<BlockEdgeCase> cases;
    const std::pair<const char*, std::string> texts[] = {
        {"CR LF", "\r\nnext\n"},
        {"CR alone", "\rx\n"},
        {"CRs", "\r\r\r\n"},
        {"0x1A",
         "end\x1a"
         "after\n"},
        {"CR then 0x1A", "\r\x1a\n"},
        {"NUL", std::string("a\0\0b\n", 5)},
        {"2-byte UTF-8", "\xc3\xa9t\xc3\xa9\n"},
        {"3-byte UTF-8", "\xe2\x82\xac\xe2\x82\xac\n"},
        {"4-byte UTF-8, kept", "\xf0\x9f\x98\x80\n"},
        {"cut UTF-8", "\xe2\x82x\xc3\n"},
    };
    for (const size_t edge : {kBlock, 2 * kBlock}) {
        for (const size_t back : {0, 1}) {  // the last byte of a block, or the first of the next
            for (const auto& [name, text] : texts)
                cases.push_back({name, AtOffset(edge - back, text), edge == kBlock});
        }
    }
    cases.push_back(
        {"a line longer than two blocks", std::string(2 * kBlock + 77, 'L') + "\r\nend\r\n"});
    cases.push_back({"no line end at all", std::string(kBlock + 5, 'n')});
    cases.push_back({"only line ends", std::string(kBlock + 3, '\n')});
    cases.push_back({"CR LF pairs only", [] {
                         std::string raw;
                         while (raw.size() < 2 * kBlock + 10) raw += "\r\n";
                         return raw;
                     }()});
    return cases;
}

// Pieces and lines of every size class, with and without the thread, with and without
// the decoding, against the plain computation.
TEST(DosTextReadAhead, BlockEdgesReadAsThePlainComputationSays) {
    TempDrive c('C');
    for (const BlockEdgeCase& edge : BlockEdgeCases()) {
        c.WriteFile("edge.txt", edge.raw);
        for (const bool decode : {false, true}) {
            const std::string cut = edge.raw.substr(0, edge.raw.find('\x1a'));
            const std::string text = Translated(decode ? Decoded(cut) : cut);
            for (const bool ahead : {false, true}) {
                const DecodingSet decoding(decode);
                const TextReadAheadForced forced(ahead);
                // Pieces of one byte, of a few, and of type's and grep's size; lc's lines.
                const std::pair<int16_t, bool> reads[] = {
                    {2, false}, {17, false}, {130, false}, {100, true}};
                for (const auto& [size, whole_lines] : reads) {
                    if (size == 2 && !edge.tiny_pieces) continue;
                    const auto got = ReadPieces("C:\\EDGE.TXT", size, whole_lines);
                    auto expected = ExpectedPieces(text, static_cast<size_t>(size), whole_lines);
                    for (std::string& piece : expected)  // as ReadPieces sees a NUL
                        piece = piece.substr(0, piece.find('\0'));
                    ASSERT_EQ(got, expected)
                        << edge.name << " at " << edge.raw.size() << " bytes, size " << size
                        << (whole_lines ? ", lines" : ", pieces") << (decode ? ", decoded" : "")
                        << (ahead ? ", read ahead" : "");
                }
            }
        }
    }
}

// How far a stream gets: its pieces until the first null, and whether that came.
std::vector<std::string> PiecesUntilNull(const char* path, size_t at_most, int* nulls = nullptr) {
    DOSFILE* file = _fopen(path, "r");
    EXPECT_NE(nullptr, file) << path;
    std::vector<std::string> pieces;
    if (file == nullptr) return pieces;
    char piece[130];
    while (pieces.size() < at_most && _fgets(piece, sizeof piece, file) != nullptr)
        pieces.emplace_back(piece);
    if (nulls != nullptr) *nulls = _fgets(piece, sizeof piece, file) == nullptr;
    _fclose(file);
    return pieces;
}

// A failing read ends the stream at the same piece whether the reads were made ahead or
// not: each block counts as the one read it was.
TEST(DosTextReadAhead, AFailingReadEndsTheStreamWhereItWouldWithout) {
    TempDrive c('C');
    std::string raw;
    for (int line = 0; raw.size() < 5 * kBlock + 1000; ++line)
        raw += "line " + std::to_string(line) + "\r\n";
    c.WriteFile("five.txt", raw);
    const auto whole = PiecesUntilNull("C:\\FIVE.TXT", SIZE_MAX);
    for (uint32_t skip = 0; skip <= 6; ++skip) {
        std::vector<std::string> got[2];
        for (const bool ahead : {false, true}) {
            const TextReadAheadForced forced(ahead);
            FailFileIo({IoOperation::kRead, skip, 1, EIO});
            got[ahead] = PiecesUntilNull("C:\\FIVE.TXT", SIZE_MAX);
            ClearFileIoFailures();
        }
        EXPECT_EQ(got[0].size(), got[1].size()) << "pieces before read " << skip + 1 << " failed";
        EXPECT_EQ(got[0], got[1]) << "read " << skip + 1 << " failing";
        if (skip < 5) {
            EXPECT_LT(got[1].size(), whole.size()) << "read " << skip + 1 << " failing";
        }
    }
}

// A reader slower than the thread: the thread fills every block, sleeps until several
// are free again, and never fills one the reader has not released. Every line comes, in
// order, against the plain computation.
TEST(DosTextReadAhead, ASlowReaderGetsEveryBlockInOrder) {
    TempDrive c('C');
    std::string raw;
    for (int line = 0; raw.size() < 30 * kBlock; ++line)
        raw += "line " + std::to_string(line) + " of the slow stream\r\n";
    c.WriteFile("slow.txt", raw);
    const auto expected = ExpectedPieces(Translated(raw), 100, true);
    const TextReadAheadForced forced(true);
    DOSFILE* file = _fopen("C:\\SLOW.TXT", "r");
    ASSERT_NE(nullptr, file);
    std::vector<std::string> got;
    char line[100];
    for (size_t k = 0; _fgetline(line, sizeof line, file) != nullptr; ++k) {
        got.emplace_back(line);
        // Some 700 lines a block: a pause every 200 lets the thread run out of blocks.
        if (k % 200 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    EXPECT_EQ(0, _fclose(file));
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "the lines differ";
}

// A cancel stops a stream read ahead at the next piece, and a stream closed in the middle
// (its thread waiting for free blocks, or reading) closes at once.
TEST(DosTextReadAhead, ACancelOrACloseStopsTheThread) {
    TempDrive c('C');
    const std::string raw = AtOffset(24 * kBlock, "last\n");
    c.WriteFile("long.txt", raw);
    for (const bool ahead : {false, true}) {
        const TextReadAheadForced forced(ahead);
        DOSFILE* file = _fopen("C:\\LONG.TXT", "r");
        ASSERT_NE(nullptr, file);
        char piece[130];
        for (int k = 0; k < 10; ++k) ASSERT_NE(nullptr, _fgets(piece, sizeof piece, file)) << k;
        RequestCancel();
        EXPECT_EQ(nullptr, _fgets(piece, sizeof piece, file)) << "after the cancel";
        ClearCancel();
        EXPECT_EQ(0, _fclose(file));
    }
    // Before, within and past the blocks read ahead (a filler line is 64 bytes).
    for (const size_t pieces :
         {size_t{0}, size_t{1}, kBlock / 64, 6 * kBlock / 64, 12 * kBlock / 64}) {
        int ended = 0;
        const auto got = PiecesUntilNull("C:\\LONG.TXT", pieces, &ended);
        EXPECT_EQ(pieces, got.size()) << "closed after " << pieces << " pieces";
        EXPECT_EQ(0, ended);
    }
}

}  // namespace
}  // namespace ombrel::dos
